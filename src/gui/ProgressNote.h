// The progress note shown while a step on the worker (the feed download, the test rounds) runs.
#pragma once

#include <QDialog>

class QLabel;

class TMessageForm : public QDialog
{
    Q_OBJECT

public:
    // The client area's size; the note's own caption strip and border lie around it.
    static constexpr int kClientWidth = 275;
    static constexpr int kClientHeight = 63;

    explicit TMessageForm(QWidget* parent = nullptr);

    // Sets the text and paints the note at once, without running the event loop.
    void SetMessageText(const QString& text);
    // A second, smaller line under the text: how far the stage has come. Empty hides it.
    void SetDetailText(const QString& text);

    // Places the note's centre on the centre of area (a screen's, or a window's frame).
    void centreOn(const QRect& area);

    // The user cannot close the note: its owner destroys it when the work ends.
    void reject() override { }

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* Label;
    QLabel* Detail;
};
