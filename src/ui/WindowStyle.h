#pragma once
#include <QProxyStyle>

// The platform's widget style with the tighter metrics of the window's design: check boxes and
// radio buttons with a 13-pixel indicator and a 3-pixel gap before their caption, and tabs with
// a narrow margin, so that every caption fits the sizes the window gives its controls.
class WindowStyle : public QProxyStyle {
    Q_OBJECT
  public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
