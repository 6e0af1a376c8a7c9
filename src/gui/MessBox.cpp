#include "gui/MessBox.h"

#include <QCloseEvent>
#include <QLabel>

TMessageForm::TMessageForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TMessageForm"));
    // A title and nothing else: no system menu and no close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("读取数据"));
    setFixedSize(275, 63);
    QFont font(QStringLiteral("SimSun"));
    font.setFamilies({ QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("WenQuanYi Micro Hei") });
    font.setPixelSize(15);
    setFont(font);

    Label = new QLabel(QStringLiteral("正在读取数据..."), this);
    Label->setObjectName(QStringLiteral("Label"));
    Label->setGeometry(8, 24, 257, 15);
    Label->setAlignment(Qt::AlignCenter);
}

void TMessageForm::SetMessageText(const QString& text)
{
    Label->setText(text);
    // At once: the note tells the stage that has just begun.
    repaint();
}

void TMessageForm::closeEvent(QCloseEvent* event)
{
    event->ignore();
}
