#include "gui/dialogs/Ping.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMetaObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include "gui/GbkText.h"
#include "gui/MessageBox.h"
#include "gui/WindowTexts.h"
#include "gui/WindowFont.h"
#include "gui/dialogs/DialogButton.h"
#include "net/LocationDatabase.h"
#include "net/PingRun.h"
#include "platform/Pinger.h"

namespace gui {

TPingForm::TPingForm(QWidget* parent)
    : QDialog(parent)
    , m_ownPinger(platform::MakePinger())
    , m_pinger(m_ownPinger.get())
{
    buildLayout();
}

TPingForm::TPingForm(platform::Pinger& pinger, QWidget* parent)
    : QDialog(parent)
    , m_pinger(&pinger)
{
    buildLayout();
}

TPingForm::~TPingForm()
{
    m_run.request_stop();
}

void TPingForm::closeEvent(QCloseEvent* event)
{
    // The run's lines would go to a window nobody sees; its echo gives up within 100 ms.
    m_run.request_stop();
    QDialog::closeEvent(event);
}

void TPingForm::buildLayout()
{
    setObjectName(QStringLiteral("TPingForm"));
    setWindowTitle(QStringLiteral("Ping"));
    // A fixed border with the close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint);
    setFixedSize(514, 330);
    setFont(WindowFont(15));

    Label1 = new QLabel(QStringLiteral("IP"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(10, 16, 22, 17);

    Edit = new QLineEdit(this);
    Edit->setObjectName(QStringLiteral("Edit"));
    Edit->setGeometry(34, 12, 385, 23);
    Edit->setToolTip(QStringLiteral("输入IP"));
    Edit->setMaxLength(kMaxInputLength);
    Label1->setBuddy(Edit);

    BitBtn1 = MakeDialogButton(this, "BitBtn1", QStringLiteral("Ping"), QRect(430, 12, 69, 25));

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setGeometry(8, 44, 497, 249);
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setTabChangesFocus(true);
    Memo->setFont(WindowFont(13));

    BitBtn2 = MakeDialogButton(this, "BitBtn2", QStringLiteral("退出"), QRect(148, 300, 75, 25));
    BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    BitBtn2->setToolTip(QStringLiteral("退出Ping界面"));

    BitBtn3 = MakeDialogButton(this, "BitBtn3", QStringLiteral("清理"), QRect(292, 300, 75, 25));
    BitBtn3->setToolTip(QStringLiteral("清空输入区,数据区"));

    setTabOrder(Edit, BitBtn1);
    setTabOrder(BitBtn1, Memo);
    setTabOrder(Memo, BitBtn2);
    setTabOrder(BitBtn2, BitBtn3);
    Edit->setFocus();

    connect(BitBtn1, &QPushButton::clicked, this, &TPingForm::BitBtn1Click);
    connect(Edit, &QLineEdit::returnPressed, this, &TPingForm::EditKeyPress);
    connect(BitBtn2, &QPushButton::clicked, this, &TPingForm::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TPingForm::BitBtn3Click);
}

void TPingForm::BitBtn1Click()
{
    if (m_running)
        return;
    // A text GBK cannot hold names no host; the empty text resolves to nothing, as it should.
    std::string text = ToGbk(Edit->text()).value_or(std::string());
    m_running = true;
    BitBtn1->setEnabled(false);
    // The last run's thread has posted its end, so it is at its own.
    if (m_run.joinable())
        m_run.join();
    // Lines and the end are posted to this window's thread; the thread never waits for it.
    m_run = std::jthread([this, text = std::move(text), pinger = m_pinger,
                             db = net::LoadedLocationDatabase()](std::stop_token stop) {
        const auto run = net::RunPing(
            *pinger, text, db.get(),
            [this](std::string_view line) {
                QMetaObject::invokeMethod(
                    this, [this, line = std::string(line)] { appendLine(line); }, Qt::QueuedConnection);
            },
            stop);
        const QString error = run ? QString() : PingErrorText(run.error());
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                m_running = false;
                BitBtn1->setEnabled(true);
                if (!error.isEmpty())
                    MessageBox::error(this, error);
                emit runFinished();
            },
            Qt::QueuedConnection);
    });
}

void TPingForm::EditKeyPress()
{
    BitBtn1Click();
}

void TPingForm::BitBtn2Click()
{
    close();
}

void TPingForm::BitBtn3Click()
{
    Edit->clear();
    Memo->clear();
    Edit->setFocus();
}

void TPingForm::appendLine(std::string_view gbkLine)
{
    Memo->appendPlainText(FromGbk(gbkLine));
}

} // namespace gui
