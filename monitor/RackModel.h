#pragma once

#include "MonitorState.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

namespace monitor {

// One rack as a window follows it, wherever its line is kept: the form and the history show
// these properties and nothing else, so that a rack on a line of the window's own and a rack
// watched through someone else's line look the same. Every change is a signal; followers
// connect with a context object of their own.
class RackModel : public QObject
{
    Q_OBJECT
    // A sign of life came from the controller within the watchdog's time.
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    // The last temperature reported, in degrees Celsius; null until one is.
    Q_PROPERTY(QVariant temperature READ temperatureValue NOTIFY temperatureChanged)
    // The last relative humidity reported, in percent; null until one is.
    Q_PROPERTY(QVariant humidity READ humidityValue NOTIFY humidityChanged)
    // The fan as it is driven; None until a temperature has decided it.
    Q_PROPERTY(monitor::Fan fan READ fan NOTIFY fanChanged)
    // The threshold as typed, and its value (null while the text is no integer).
    Q_PROPERTY(
        QString thresholdText READ thresholdText WRITE setThresholdText NOTIFY thresholdChanged)
    Q_PROPERTY(QVariant threshold READ thresholdValue NOTIFY thresholdChanged)
    // Where the rack comes from.
    Q_PROPERTY(Source source READ source NOTIFY sourceChanged)

public:
    // OwnLine: this process keeps the line itself. Attached: another process keeps it and
    // this one watches. ServiceGone: attached, and that process is not there now.
    enum class Source { OwnLine, Attached, ServiceGone };
    Q_ENUM(Source)

    explicit RackModel(QObject *parent = nullptr);

    // Begins following the rack: on a line of its own, opens it and asks the controller to
    // start.
    virtual void start() = 0;
    // Stops following it for good: on a line of its own, with the close burst.
    virtual void end() = 0;

    virtual bool connected() const = 0;
    virtual std::optional<int> temperature() const = 0;
    virtual std::optional<int> humidity() const = 0;
    virtual Fan fan() const = 0;
    virtual QString thresholdText() const = 0;
    virtual std::optional<int> threshold() const = 0;
    virtual Source source() const = 0;

    // The operator's threshold text, as it is typed.
    virtual void setThresholdText(const QString &text) = 0;

    QVariant temperatureValue() const { return valueOf(temperature()); }
    QVariant humidityValue() const { return valueOf(humidity()); }
    QVariant thresholdValue() const { return valueOf(threshold()); }

    // What a sign of life was.
    enum class Sign { Temperature, Humidity, Presence };
    Q_ENUM(Sign)

Q_SIGNALS:
    void connectedChanged(bool connected);
    // The controller counted as gone, each time it is (the connected text goes).
    void controllerLost();
    void temperatureChanged(int celsius);
    void humidityChanged(int percent);
    void fanChanged(monitor::Fan fan);
    // The fan as each report decided it, every change in order, for a follower that keeps
    // them all (the history); fanChanged is the fan as shown. Unless the model says
    // otherwise, the two are the same.
    void fanDecided(monitor::Fan fan);
    void thresholdChanged(const QString &text);
    void sourceChanged(monitor::RackModel::Source source);
    // Every sign of life, once the changes it made are published; value is the reading's
    // (none for presence).
    void signOfLife(monitor::RackModel::Sign sign, int value);

protected:
    // For a model that shows the fan less often than it is decided: it emits fanDecided
    // itself.
    void decideFanApart();

private:
    static QVariant valueOf(const std::optional<int> &value);

    QMetaObject::Connection m_fanDecidedAsShown;
};

} // namespace monitor
