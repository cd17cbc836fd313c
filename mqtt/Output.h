#pragma once

#include "RackState.h"
#include "Settings.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace mqtt {

// The rack on an MQTT broker, as the module provides it: the client and the publisher behind
// an interface without Qt types of its own, so the program and the module share no QObject
// class. Lives on the thread that creates it, driven by its event loop.
class Output
{
public:
    // Where the lines about the connection go (default: standard error, after the program's
    // name); `trouble` marks a connection lost, refused or impossible, or a message refused.
    using Log = std::function<void(bool trouble, const QString &line)>;

    // A threshold Home Assistant asks for (with control on), checked already (0 to 100). True
    // when the program takes it; false when it keeps its own, which is then published again.
    using ThresholdCommand = std::function<bool(int threshold)>;

    // The longest time between two calls of update() while the monitor polls.
    static constexpr int longestUpdateGapMs = 1000;

    virtual ~Output() = default;
    virtual void setLog(Log log) = 0;
    // Who takes the thresholds set on the broker; none: each is refused.
    virtual void setThresholdCommand(ThresholdCommand command) = 0;
    // Starts connecting; from then on the connection is kept until finish().
    virtual void start() = 0;
    // The rack as it stands; to be called at every change and at least every
    // longestUpdateGapMs, which is also when what was held back goes out and the broker's
    // answers are read.
    virtual void update(const RackState &state) = 0;
    // Publishes what update() has held back, then "offline", and waits up to `wait` for the
    // broker to acknowledge it, outside the event loop; without the acknowledgement the
    // broker's last will says it. Returns whether the broker acknowledged it.
    virtual bool finish(std::chrono::milliseconds wait) = 0;
};

// What the module offers, from its one exported function.
struct ModuleInterface
{
    // Changes whenever this header does in a way a module built from another would notice.
    int interfaceVersion;
    std::unique_ptr<Output> (*createOutput)(const Settings &settings, const QString &version);
    // Whether `path` holds at least one CA certificate; the reason in `error` when not.
    bool (*checkCaFile)(const QString &path, QString &error);
    // Removes everything the rack holds retained on the broker and waits up to `wait` for the
    // broker's acknowledgements (an application object must exist, its event loop not
    // running). False, with one line in `error`, when the broker cannot be reached, refuses
    // or does not answer.
    bool (*forget)(const Settings &settings, std::chrono::milliseconds wait, QString &error);
};

constexpr int moduleInterfaceVersion = 3;
constexpr char moduleEntryName[] = "rack_mqtt_module";

} // namespace mqtt

// The module's one exported function.
extern "C" const mqtt::ModuleInterface *rack_mqtt_module();
