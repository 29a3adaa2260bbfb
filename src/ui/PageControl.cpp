#include "ui/PageControl.h"

#include <QTabBar>

namespace {

class FixedTabBar : public QTabBar {
  public:
    FixedTabBar(QWidget* parent, QSize tabSize) : QTabBar(parent), tabSize_(tabSize) {}

  protected:
    QSize tabSizeHint(int) const override { return tabSize_; }
    QSize minimumTabSizeHint(int) const override { return tabSize_; }

  private:
    QSize tabSize_;
};

}  // namespace

PageControl::PageControl(QWidget* parent, QSize tabSize) : QTabWidget(parent) {
    setTabBar(new FixedTabBar(this, tabSize));
    tabBar()->setElideMode(Qt::ElideNone);
    tabBar()->setUsesScrollButtons(false);
    setIconSize(QSize(16, 16));
}
