// The progress note shown while a step on the worker (the feed download, the test rounds) runs.
#pragma once

#include <QDialog>

class QLabel;

class TMessageForm : public QDialog
{
    Q_OBJECT

public:
    explicit TMessageForm(QWidget* parent = nullptr);

    // Sets the text and paints the note at once, without running the event loop.
    void SetMessageText(const QString& text);

    // The user cannot close the note: its owner destroys it when the work ends.
    void reject() override { }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* Label;
};
