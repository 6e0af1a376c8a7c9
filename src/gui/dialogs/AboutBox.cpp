#include "gui/dialogs/AboutBox.h"

#include <algorithm>

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <qdrawutil.h>

#include "gui/Browser.h"
#include "gui/LinkLabel.h"
#include "gui/WindowFont.h"

namespace gui {

namespace {

// The panel's two bevels: the outer one lowered, the inner one raised.
class BevelPanel : public QFrame
{
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        qDrawShadePanel(&painter, rect(), palette(), true, 1);
        qDrawShadePanel(&painter, rect().adjusted(1, 1, -1, -1), palette(), false, 1);
    }
};

} // namespace

TAboutFrom::TAboutFrom(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AboutFrom"));
    setWindowTitle(QStringLiteral("About"));
    setWindowIcon(QIcon(ProgramPicture(32)));
    setFont(WindowFont(11));
    setFixedSize(295, 186);

    Panel1 = new BevelPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 8, 277, 137);
    Panel1->setFont(WindowFont(15));

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(8, 8, 61, 61);
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setPixmap(ProgramPicture(61));

    ProductName = new QLabel(QStringLiteral("Norvane"), Panel1);
    ProductName->setObjectName(QStringLiteral("ProductName"));
    QFont nameFont = WindowFont(19);
    nameFont.setBold(true);
    ProductName->setFont(nameFont);
    ProductName->setGeometry(92, 8, 170, 22);

    Version = new QLabel(QStringLiteral("版本: 2005"), Panel1);
    Version->setObjectName(QStringLiteral("Version"));
    Version->setGeometry(92, 32, 170, 18);

    Label4 = MakeLinkLabel(
        Panel1, "Label4", QStringLiteral("软件主页"), QStringLiteral("有什么问题上主页看看"), Panel1->font());
    Label7 = MakeLinkLabel(Panel1, "Label7", QStringLiteral("Orlu时空论坛"), kForumHint, Panel1->font());
    for (QLabel* link : {Label4, Label7})
        link->setAlignment(Qt::AlignCenter);
    // 15 pixels high as laid out would cut the line of a 15-pixel font; its own height does not.
    const int linkHeight = std::max(15, QFontMetrics(Panel1->font()).height());
    Label4->setGeometry(24, 108, 82, linkHeight);
    Label7->setGeometry(156, 104, 96, linkHeight);
    Label4->installEventFilter(this);
    Label7->installEventFilter(this);

    OKButton = new QPushButton(QStringLiteral("退出"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(106, 152, 75, 25);
    OKButton->setCursor(Qt::PointingHandCursor);
    OKButton->setDefault(true);
    OKButton->setFocus();
    connect(OKButton, &QPushButton::clicked, this, &TAboutFrom::OKButtonClick);
}

QPixmap TAboutFrom::ProgramPicture(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / 64.0, side / 64.0);

    // The globe: a shaded sphere with two parallels and two meridians.
    const QRectF globe(6, 6, 52, 52);
    QRadialGradient shade(QPointF(24, 22), 36);
    shade.setColorAt(0, QColor(120, 190, 255));
    shade.setColorAt(1, QColor(20, 70, 160));
    p.setPen(QPen(QColor(10, 40, 100), 1.5));
    p.setBrush(shade);
    p.drawEllipse(globe);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(200, 230, 255, 170), 1.2));
    p.drawEllipse(QRectF(20, 6, 24, 52));
    p.drawLine(QPointF(32, 6), QPointF(32, 58));
    p.drawLine(QPointF(6, 32), QPointF(58, 32));
    QPainterPath parallels;
    parallels.moveTo(11, 19);
    parallels.quadTo(32, 25, 53, 19);
    parallels.moveTo(11, 45);
    parallels.quadTo(32, 39, 53, 45);
    p.drawPath(parallels);

    // Relay points linked across the globe: the proxies the program finds.
    const QPointF points[] = { QPointF(16, 24), QPointF(44, 16), QPointF(48, 44), QPointF(22, 48) };
    p.setPen(QPen(QColor(255, 170, 30), 2.2));
    p.drawLine(points[0], points[1]);
    p.drawLine(points[1], points[2]);
    p.drawLine(points[0], points[3]);
    p.setPen(QPen(QColor(120, 60, 0), 1));
    p.setBrush(QColor(255, 200, 40));
    for (const QPointF& point : points)
        p.drawEllipse(point, 4, 4);
    return pixmap;
}

bool TAboutFrom::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        auto* label = qobject_cast<QLabel*>(watched);
        if (mouse->button() == Qt::LeftButton && label != nullptr
            && label->rect().contains(mouse->position().toPoint())) {
            if (label == Label4)
                Label4Click();
            else if (label == Label7)
                Label7Click();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutFrom::Label4Click()
{
    Browser::open(kHomePage);
}

void TAboutFrom::Label7Click()
{
    Browser::open(kForumPage);
}

void TAboutFrom::OKButtonClick()
{
    done(1);
}

} // namespace gui
