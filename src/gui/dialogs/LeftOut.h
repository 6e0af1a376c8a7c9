// The proxies a verified read left out, and why: address, kind and failure, one a line, to read
// or copy.
#pragma once

#include <span>

#include <QDialog>

#include "tester/CheckedRow.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace gui {

class TLeftOutForm : public QDialog
{
    Q_OBJECT

public:
    TLeftOutForm(std::span<const tester::CheckedRow> rows, QWidget* parent = nullptr);

    // The list as the window shows it: "ip:port<TAB>kind<TAB>failure" lines.
    QString text() const;

    // One line of the list.
    static QString Line(const tester::CheckedRow& row);

private:
    QLabel* Label1 = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QPushButton* BitBtn1 = nullptr; // "复制全部"
    QPushButton* BitBtn2 = nullptr; // "退出"
};

} // namespace gui
