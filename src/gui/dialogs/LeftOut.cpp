#include "gui/dialogs/LeftOut.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include "common/Ipv4.h"
#include "gui/Clipboard.h"
#include "gui/GbkText.h"
#include "gui/WindowFont.h"
#include "gui/WindowTexts.h"
#include "gui/dialogs/DialogButton.h"
#include "verify/Verifier.h"

namespace gui {

TLeftOutForm::TLeftOutForm(std::span<const tester::CheckedRow> rows, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TLeftOutForm"));
    setWindowTitle(QStringLiteral("未通过的代理"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint);
    setFixedSize(420, 330);
    setFont(WindowFont(14));

    Label1 = new QLabel(QStringLiteral("%1 个代理未通过验证:").arg(rows.size()), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(10, 10, 400, 18);

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setGeometry(8, 34, 404, 256);
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setTabChangesFocus(true);
    Memo->setFont(WindowFont(13));
    Memo->setTabStopDistance(QFontMetricsF(Memo->font()).horizontalAdvance(QLatin1Char('0')) * 22);
    QStringList lines;
    for (const tester::CheckedRow& row : rows)
        lines << Line(row);
    Memo->setPlainText(lines.join(QLatin1Char('\n')));

    BitBtn1 = MakeDialogButton(this, "BitBtn1", QStringLiteral("复制全部"), QRect(110, 298, 85, 25));
    BitBtn2 = MakeDialogButton(this, "BitBtn2", QStringLiteral("退出"), QRect(225, 298, 85, 25));
    BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        if (!Memo->toPlainText().isEmpty())
            Clipboard::setText(Memo->toPlainText() + QLatin1Char('\n'));
    });
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::close);
    BitBtn2->setFocus();
}

QString TLeftOutForm::text() const
{
    return Memo->toPlainText();
}

QString TLeftOutForm::Line(const tester::CheckedRow& row)
{
    const QString address = QString::fromStdString(common::FormatDotted(row.entry.ip)) + QLatin1Char(':')
        + QString::number(row.entry.port);
    const QString kind = row.kind == feed::ProxyKind::Socks5 ? QStringLiteral("SOCK5") : QStringLiteral("HTTP");
    return address + QLatin1Char('\t') + kind + QLatin1Char('\t') + VerifyFailureText(row.verify.failure);
}

} // namespace gui
