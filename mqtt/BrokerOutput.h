#pragma once

#include "Client.h"
#include "Output.h"
#include "Publisher.h"
#include "ThresholdCommands.h"

#include <memory>

namespace mqtt {

// The output as the module makes it: the client and the publisher on it, with the rack's
// availability as the client's last will, and with control on the thresholds set on the broker.
class BrokerOutput : public Output
{
public:
    BrokerOutput(const Settings &settings, const QString &version);

    void setLog(Log log) override { m_client.setLog(std::move(log)); }
    void setThresholdCommand(ThresholdCommand command) override
    {
        if (m_commands)
            m_commands->setCommand(std::move(command));
    }
    void start() override { m_client.start(); }
    // Called at every change and at least once a second: the broker's answers are read then
    // (see Client::setReadOnDemand; with control on, everything is read as it comes), and the
    // client's housekeeping is done then when it would fall due before the next call.
    void update(const RackState &state) override
    {
        m_client.readAnswers();
        m_client.housekeepAhead(longestUpdateGapMs);
        m_publisher.update(state);
    }
    // What the publisher holds back goes out before "offline".
    bool finish(std::chrono::milliseconds wait) override
    {
        m_publisher.flush();
        return m_client.finish(wait);
    }

private:
    Client m_client;
    Publisher m_publisher;
    std::unique_ptr<ThresholdCommands> m_commands; // with control on
};

} // namespace mqtt
