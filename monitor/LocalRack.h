#pragma once

#include "RackModel.h"

#include <QList>

namespace monitor {

class RackMonitor;

// The rack on a line of this process's own: the model over the monitor core, which it
// follows and does not own. The figures and the fan it shows change once per poll, to the
// state the poll's last report left, however many reports the poll brought: only that one can
// be seen. The core decides the fan at every report, and the model passes every sign of life
// and every fan decision on, in order, after the poll's shown changes.
class LocalRack : public RackModel
{
    Q_OBJECT

public:
    explicit LocalRack(RackMonitor &core, QObject *parent = nullptr);

    void start() override;
    void end() override;

    bool connected() const override;
    std::optional<int> temperature() const override;
    std::optional<int> humidity() const override;
    Fan fan() const override;
    QString thresholdText() const override;
    std::optional<int> threshold() const override;
    Source source() const override { return Source::OwnLine; }

    void setThresholdText(const QString &text) override;

private:
    // A sign of life, or a fan decided, as the poll brought them.
    struct Event
    {
        bool fanDecision;
        Sign sign;
        int value;
    };

    // What the poll changed, published: the shown figures and fan, then the poll's events.
    void show();

    RackMonitor &m_core;
    bool m_polling = false;
    std::optional<int> m_temperature;
    std::optional<int> m_humidity;
    Fan m_fan = Fan::None;
    QList<Event> m_events;
};

} // namespace monitor
