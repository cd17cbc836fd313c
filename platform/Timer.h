#pragma once

#include "NotifyEvent.h"

#include <QObject>
#include <QTimer>

namespace platform {

// An event-loop timer in the shape the monitor uses it: enabling a disabled timer starts a
// full interval; enabling an enabled one changes nothing. Its handler runs through
// dispatchEvent, so an exception it raises is reported and the timer goes on.
class TTimer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ enabled WRITE setEnabled)
    Q_PROPERTY(int Interval READ interval WRITE setInterval)

public:
    explicit TTimer(QObject *owner = nullptr);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int interval() const { return m_interval; }
    void setInterval(int milliseconds);

    // Called with the timer as sender each time the interval has passed.
    TNotifyEvent OnTimer;

private:
    void update();

    QTimer m_timer;
    bool m_enabled = true;
    int m_interval = 1000;
};

} // namespace platform
