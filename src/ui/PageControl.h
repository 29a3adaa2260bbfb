#pragma once
#include <QTabWidget>

// A tab page control whose tabs all have one fixed size, whatever their caption.
class PageControl : public QTabWidget {
    Q_OBJECT
  public:
    PageControl(QWidget* parent, QSize tabSize);
};
