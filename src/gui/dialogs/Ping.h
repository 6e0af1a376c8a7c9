// The ping window: four echoes to a typed address or host name, a line per answer and a summary.
#pragma once

#include <memory>
#include <string_view>
#include <thread>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace platform {
class Pinger;
}

namespace gui {

class TPingForm : public QDialog
{
    Q_OBJECT

public:
    // Longest text the input field takes; a host name is at most 253 characters.
    static constexpr int kMaxInputLength = 255;

    // Echoes go through the system's pinger.
    explicit TPingForm(QWidget* parent = nullptr);
    // Echoes go through pinger, which must outlive the window (tests pass a scripted one).
    explicit TPingForm(platform::Pinger& pinger, QWidget* parent = nullptr);
    // Stops the run and waits for it (an echo in flight is given up within about 100 ms).
    ~TPingForm() override;

    // A run is on its way.
    bool running() const { return m_running; }

signals:
    // A run has written its last line.
    void runFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();

    // One run over the input field's text on a thread of its own; its lines show as they come and
    // the window goes on meanwhile. Turned away while one runs.
    void BitBtn1Click();
    void EditKeyPress();
    void BitBtn2Click();
    void BitBtn3Click();
    void appendLine(std::string_view gbkLine);

    std::unique_ptr<platform::Pinger> m_ownPinger;
    platform::Pinger* m_pinger;
    bool m_running = false;

    QLabel* Label1 = nullptr;
    QLineEdit* Edit = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    std::jthread m_run; // last: it goes first
};

} // namespace gui
