#include "ui/HeadlessRun.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <cstdio>
#include <vector>

#include "capture/Device.h"
#include "engine/ScreenGrabber.h"
#include "server/Server.h"
#include "ui/Main.h"
#include "ui/SignalPipe.h"
#include "ui/UpDown.h"

namespace {

bool SelectDevice(QComboBox* list, const std::string& name, const char* what, std::string* error) {
    const int index = list->findText(QString::fromStdString(name), Qt::MatchExactly);
    if (index <= 0) {  // 0 is "(none)", which names no device
        *error =
            std::string("no ") + what + " named '" + name + "'; --list-devices shows the names";
        return false;
    }
    list->setCurrentIndex(index);
    return true;
}

// The port the listener is bound to: the chosen one, or the system's pick for port 0.
int BoundPort(const TForm1& form) {
    const CServer* server = form.grabber != nullptr ? form.grabber->server : nullptr;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (server != nullptr &&
        getsockname(server->listenSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        return ntohs(address.sin_port);
    }
    return form.settings.port;
}

std::string StreamAddress(const TForm1& form) {
    QString host = form.Host->currentText();
    if (host.isEmpty()) host = QStringLiteral("127.0.0.1");
    return "http://" + host.toStdString() + ":" + std::to_string(BoundPort(form));
}

}  // namespace

bool ApplyHeadlessOptions(const HeadlessOptions& options, TForm1* form, std::string* error) {
    form->listenOptions = ListenOptionsOf(options);
    if (options.port) form->Port->setPosition(*options.port);
    if (options.rate) form->Rate->setPosition(*options.rate);
    if (options.zoomIndex) form->Format->setCurrentIndex(*options.zoomIndex);
    if (options.quality) form->Quality->setValue(*options.quality);
    if (options.gray) form->Gray->setChecked(true);
    if (options.smoothing) form->Smooting->setChecked(true);
    if (options.unmute) form->Mute->setChecked(false);
    if (options.noAec) form->Aec->setChecked(false);
    if (options.microphone &&
        !SelectDevice(form->AudioSources, *options.microphone, "microphone", error)) {
        return false;
    }
    if (options.camera && !SelectDevice(form->VideoSources, *options.camera, "camera", error)) {
        return false;
    }
    if (options.corner) {
        QRadioButton* corners[] = {form->TopLeft, form->TopRight, form->BottomLeft,
                                   form->BottomRight, form->Center};
        corners[*options.corner]->setChecked(true);
    }
    return true;
}

int RunHeadless(const HeadlessOptions& options) {
    // Signals are caught before the run starts, so one that comes early still stops it cleanly.
    SignalPipe signalPipe;
    TForm1 form;
    Form1 = &form;
    std::string error;
    if (!ApplyHeadlessOptions(options, &form, &error)) {
        std::fprintf(stderr, "deskcast: %s\n", error.c_str());
        return 2;
    }
    form.StartButtonClick();
    if (form.Status->text() != QStringLiteral("OK.")) {
        std::fprintf(stderr, "deskcast: %s (port %d)\n", form.Status->text().toUtf8().constData(),
                     form.settings.port);
        form.StartButtonClick();
        return 1;
    }
    std::printf("%s\n", StreamAddress(form).c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "deskcast: streaming; Ctrl+C or SIGTERM stops it\n");
    QObject::connect(&signalPipe, &SignalPipe::received, qApp, &QCoreApplication::quit);
    QApplication::exec();
    form.StartButtonClick();
    Form1 = nullptr;
    return 0;
}

int ListDevicesToStdout() {
    const char* headings[] = {"Cameras:", "Microphones:"};
    for (int32_t kind = 0; kind < 2; ++kind) {
        std::vector<std::u16string> names;
        CDevice::ListDevices(&names, kind);
        std::printf("%s\n", headings[kind]);
        for (const std::u16string& name : names) {
            std::printf("  %s\n", QString::fromStdU16String(name).toStdString().c_str());
        }
    }
    return 0;
}
