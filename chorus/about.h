#pragma once
// The About window of harmonette: the title picture, the maker's homepage
// address (shown only) and OK. Created hidden at program start and shown
// modally by the chorus window as often as asked; the same content each time.
// All calls from the GUI thread.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Named as harmonette's About window always was, beside TForm1.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    /// The address shown in Edit1.
    static constexpr const char* kHomepage = "veldrin.example";

    explicit TForm2(QWidget* parent = nullptr);

    QLabel* Image1 = nullptr;
    QPushButton* Button1 = nullptr;  // OK; Esc presses it too
    QLineEdit* Edit1 = nullptr;

public slots:
    /// The address is only shown: a click opens nothing and changes nothing.
    void Edit1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
