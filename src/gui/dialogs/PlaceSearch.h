// The region search window: every address range whose location contains a typed region text.
#pragma once

#include <QDialog>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace gui {

class TPlaceForm : public QDialog
{
    Q_OBJECT

public:
    explicit TPlaceForm(QWidget* parent = nullptr);

    // Longest text the input field takes: enough to reach the search's own limit, no more.
    static constexpr int kMaxInputLength = 255;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Button1Click();
    void EditKeyPress(const QKeyEvent* event);
    void BitBtn1Click();

    QPushButton* BitBtn1;
    QLabel* Label1;
    QLineEdit* Edit;
    QPushButton* Button1;
    QPlainTextEdit* Memo;
};

} // namespace gui
