#pragma once
#include <QObject>
#include <memory>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the UI thread. The handler only writes one byte
// into a pipe (async-signal-safe); the event loop reads it and emits `received`. A signal that
// arrives before the event loop runs is kept in the pipe. One instance per process; the previous
// dispositions are restored when it is destroyed.
class SignalPipe : public QObject {
    Q_OBJECT
  public:
    SignalPipe();
    ~SignalPipe() override;
    bool ok() const { return notifier_ != nullptr; }

  signals:
    void received(int signal);

  private:
    void Drain();

    std::unique_ptr<QSocketNotifier> notifier_;
};
