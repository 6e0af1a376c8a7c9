#include "gui/ProgressNote.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>

namespace {

constexpr int kBorder = 1;
constexpr int kCaptionHeight = 20;

} // namespace

TMessageForm::TMessageForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TMessageForm"));
    // No system menu and no close box: the note draws its own caption and border, as a window
    // manager would offer buttons on a frame of its own.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    // It only tells: the keyboard stays with the window under it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("读取数据"));
    setFixedSize(kClientWidth + 2 * kBorder, kClientHeight + kCaptionHeight + 2 * kBorder);
    QFont font(QStringLiteral("SimSun"));
    font.setFamilies({ QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("WenQuanYi Micro Hei") });
    font.setPixelSize(15);
    setFont(font);

    Label = new QLabel(QStringLiteral("正在读取数据..."), this);
    Label->setObjectName(QStringLiteral("Label"));
    Label->setGeometry(kBorder + 8, kBorder + kCaptionHeight + 24, 257, 15);
    Label->setAlignment(Qt::AlignCenter);
    Detail = new QLabel(this);
    Detail->setObjectName(QStringLiteral("Detail"));
    Detail->setGeometry(kBorder + 8, kBorder + kCaptionHeight + 43, 257, 15);
    Detail->setAlignment(Qt::AlignCenter);
    QFont small = font;
    small.setPixelSize(12);
    Detail->setFont(small);
    Detail->hide();
}

void TMessageForm::SetDetailText(const QString& text)
{
    Detail->setText(text);
    Detail->setVisible(!text.isEmpty());
}

void TMessageForm::SetMessageText(const QString& text)
{
    Label->setText(text);
    // At once: the note tells the stage that has just begun.
    repaint();
}

void TMessageForm::centreOn(const QRect& area)
{
    QRect placed(QPoint(0, 0), size());
    placed.moveCenter(area.center());
    move(placed.topLeft());
}

void TMessageForm::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

void TMessageForm::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect outer = rect().adjusted(0, 0, -1, -1);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(outer);
    const QRect caption(kBorder, kBorder, width() - 2 * kBorder, kCaptionHeight);
    painter.fillRect(caption, palette().color(QPalette::Highlight));
    painter.setPen(palette().color(QPalette::HighlightedText));
    painter.drawText(caption.adjusted(6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, windowTitle());
}
