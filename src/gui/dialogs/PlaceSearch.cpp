#include "gui/dialogs/PlaceSearch.h"

#include "gui/GbkText.h"
#include "gui/WindowTexts.h"
#include "gui/WindowFont.h"
#include "gui/dialogs/DialogButton.h"
#include "net/RegionSearch.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QStyle>

namespace gui {

namespace {

} // namespace

TPlaceForm::TPlaceForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("PlaceForm"));
    setWindowTitle(QStringLiteral("根据地区查找IP范围"));
    setFont(WindowFont(14));
    setFixedSize(506, 450);

    BitBtn1 = MakeDialogButton(this, "BitBtn1", QStringLiteral("退出"), QRect(16, 8, 75, 25));
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

    Label1 = new QLabel(QStringLiteral("输入地区:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(108, 16, 66, 16);

    Edit = new QLineEdit(this);
    Edit->setObjectName(QStringLiteral("Edit"));
    Edit->setGeometry(176, 12, 233, 22);
    Edit->setMaxLength(kMaxInputLength);
    Edit->installEventFilter(this);

    Button1 = MakeDialogButton(this, "Button1", QStringLiteral("查找"), QRect(416, 8, 75, 25));

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setGeometry(4, 40, 497, 405);
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The address columns are padded with spaces to 15 characters: they line up only when every
    // character of them is one width, as in the laid-out font's Latin half.
    Memo->setFont(FixedWindowFont(12));

    setTabOrder(BitBtn1, Edit);
    setTabOrder(Edit, Button1);
    setTabOrder(Button1, Memo);
    connect(Button1, &QPushButton::clicked, this, &TPlaceForm::Button1Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TPlaceForm::BitBtn1Click);
}

void TPlaceForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Edit->setFocus();
}

bool TPlaceForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Edit && event->type() == QEvent::KeyPress)
        EditKeyPress(static_cast<QKeyEvent*>(event));
    return QDialog::eventFilter(watched, event);
}

void TPlaceForm::Button1Click()
{
    // The search takes GBK (a text GBK cannot hold matches nothing) and refuses an empty or too
    // long one; the lines are gathered first so that a refused search leaves the earlier result
    // on screen.
    const auto gbk = ToGbk(Edit->text());
    QStringList lines;
    const auto outcome = net::SearchRegion(gbk ? std::optional<std::string_view>(*gbk) : std::nullopt,
        [&lines](std::string_view gbkLine) { lines.append(FromGbk(gbkLine)); });
    if (outcome && *outcome == net::RegionSearchOutcome::Ignored)
        return;
    if (!outcome)
        lines.append(RegionSearchErrorText());
    Memo->setPlainText(lines.join(QLatin1Char('\n')));
}

void TPlaceForm::EditKeyPress(const QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        Button1Click();
}

void TPlaceForm::BitBtn1Click()
{
    close();
}

} // namespace gui
