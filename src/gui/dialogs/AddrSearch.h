// The IP lookup window: this machine's own address and the location of a typed address or host name.
#pragma once

#include <QDialog>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace gui {

class TAddrSearchForm : public QDialog
{
    Q_OBJECT

public:
    explicit TAddrSearchForm(QWidget* parent = nullptr);

    // Longest text the input field takes; a host name is at most 253 characters.
    static constexpr int kMaxInputLength = 255;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    void Button1Click();
    void EditKeyPress(const QKeyEvent* event);
    void BitBtn1Click();

    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* Edit;
    QPushButton* Button1;
    QLabel* Label3;
    QLabel* Label4;
    QPushButton* BitBtn1;
};

} // namespace gui
