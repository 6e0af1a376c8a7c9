// The About box: the program's name and version, and links to the maker's home page and forum.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;

namespace gui {

class TAboutFrom : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutFrom(QWidget* parent = nullptr);

    // The program's picture, drawn at side x side pixels: a globe with linked relay points.
    static QPixmap ProgramPicture(int side);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Label4Click();
    void Label7Click();
    void OKButtonClick();

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Label4;
    QLabel* Label7;
    QPushButton* OKButton;
};

} // namespace gui
