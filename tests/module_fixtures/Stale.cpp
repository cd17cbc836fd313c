#include "mqtt/Output.h"

// A module built for another version of its interface: a program upgraded beside an old one.
extern "C" const mqtt::ModuleInterface *rack_mqtt_module()
{
    static const mqtt::ModuleInterface interface {
        mqtt::moduleInterfaceVersion + 1, nullptr, nullptr, nullptr
    };
    return &interface;
}
