#include "gui/dialogs/AddrSearch.h"

#include "gui/GbkText.h"
#include "gui/WindowFont.h"
#include "gui/dialogs/DialogButton.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <string>

namespace gui {

namespace {

// The location of a network order value, "-" while no database is loaded. The window never loads
// one itself: that is the main window's job at start.
QString LocationOf(std::uint32_t ip)
{
    const auto db = net::LoadedLocationDatabase();
    return db != nullptr ? FromGbk(net::LocateAddress(*db, ip)) : FromGbk(net::kNoLocation);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int width)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, width, 18);
    return label;
}

} // namespace

TAddrSearchForm::TAddrSearchForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AddrSearchForm"));
    setWindowTitle(QStringLiteral("IP地址查询"));
    setFont(WindowFont(15));
    setFixedSize(369, 142);

    Label1 = MakeLabel(this, "Label1", QStringLiteral("本机IP:"), 12, 16, 350);
    Label2 = MakeLabel(this, "Label2", QStringLiteral("IP"), 12, 48, 22);

    Edit = new QLineEdit(this);
    Edit->setObjectName(QStringLiteral("Edit"));
    Edit->setGeometry(36, 40, 257, 23);
    Edit->setMaxLength(kMaxInputLength);
    Edit->installEventFilter(this);

    Button1 = MakeDialogButton(this, "Button1", QStringLiteral("查询"), QRect(300, 40, 61, 21));
    Label3 = MakeLabel(this, "Label3", QStringLiteral("IP : -"), 28, 72, 330);
    Label4 = MakeLabel(this, "Label4", QStringLiteral("地址 : -"), 16, 92, 345);
    BitBtn1 = MakeDialogButton(this, "BitBtn1", QStringLiteral("退出"), QRect(137, 112, 95, 25));
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

    setTabOrder(Edit, Button1);
    setTabOrder(Button1, BitBtn1);
    connect(Button1, &QPushButton::clicked, this, &TAddrSearchForm::Button1Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TAddrSearchForm::BitBtn1Click);
    Edit->setFocus();
}

void TAddrSearchForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
    Edit->setFocus();
}

bool TAddrSearchForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Edit && event->type() == QEvent::KeyPress)
        EditKeyPress(static_cast<QKeyEvent*>(event));
    return QDialog::eventFilter(watched, event);
}

void TAddrSearchForm::FormShow()
{
    const std::string local = net::LocalAddress();
    const std::uint32_t ip = net::ResolveAddress(local);
    Label1->setText(QStringLiteral("本机IP : ") + QString::fromStdString(local) + QStringLiteral("  [") + LocationOf(ip)
        + QStringLiteral("]"));
}

void TAddrSearchForm::Button1Click()
{
    // The resolver takes the system's code page; a text GBK cannot hold names no address.
    const auto text = ToGbk(Edit->text());
    const std::uint32_t ip = text ? net::ResolveAddress(*text) : net::kNoAddress;
    Label3->setText(QStringLiteral("IP : ") + QString::fromLatin1(net::DottedQuad(ip)));
    Label4->setText(QStringLiteral("地址 : ") + LocationOf(ip));
}

void TAddrSearchForm::EditKeyPress(const QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        Button1Click();
}

void TAddrSearchForm::BitBtn1Click()
{
    close();
}

} // namespace gui
