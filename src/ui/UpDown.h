#pragma once
#include <QWidget>

class QLineEdit;
class QToolButton;

// An up-down control bound to a buddy edit box that shows its position as a plain number (no
// thousands separator). The position is the buddy's number whenever that is a valid number in
// range, so what the user typed counts without leaving the box; arrows, the Up and Down keys in
// the buddy, and setPosition step or set it. UI thread only.
class UpDown : public QWidget {
    Q_OBJECT
  public:
    UpDown(QWidget* parent, QLineEdit* buddy, int minimum, int maximum, int position);

    // The buddy's number clamped to the range, or the last position when the text is no number.
    int position() const;
    void setPosition(int position);
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    QLineEdit* buddy() const { return buddy_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Step(int delta);
    void Normalize();

    QLineEdit* buddy_;
    QToolButton* up_;
    QToolButton* down_;
    int minimum_;
    int maximum_;
    int position_;
};
