/*
 * Replaces the proxied style's tab margin, its check box and radio indicator sizes and their
 * caption gaps with fixed pixel values; every other metric comes from the base style.
 */
#include "ui/WindowStyle.h"

int WindowStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                             const QWidget* widget) const {
    switch (metric) {
        case PM_TabBarTabHSpace:
            return 8;
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
        case PM_ExclusiveIndicatorWidth:
        case PM_ExclusiveIndicatorHeight:
            return 13;
        case PM_CheckBoxLabelSpacing:
        case PM_RadioButtonLabelSpacing:
            return 3;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}
