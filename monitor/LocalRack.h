#pragma once

#include "RackModel.h"

namespace monitor {

class RackMonitor;

// The rack on a line of this process's own: the model over the monitor core, which it
// follows and does not own.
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
    RackMonitor &m_core;
};

} // namespace monitor
