#include "ui/QtMessages.h"

#include <QString>
#include <QtGlobal>

#include "platform/log/Log.h"
#include "platform/x11/XConnectionLoss.h"

namespace {

void OnQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const QByteArray text = message.toUtf8();
    if (message.startsWith(QStringLiteral("The X11 connection broke")) ||
        message.startsWith(QStringLiteral("Fatal IO error")))
        EndOnXConnectionLoss("the window's connection");
    switch (type) {
        case QtDebugMsg:
            LogDebug("Qt: %s", text.constData());
            break;
        case QtInfoMsg:
            LogInfo("Qt: %s", text.constData());
            break;
        case QtWarningMsg:
            LogWarning("Qt: %s", text.constData());
            break;
        default:
            LogError("Qt: %s", text.constData());
            break;
    }
}

}  // namespace

void RouteQtMessages() {
    qInstallMessageHandler(OnQtMessage);
}
