#include "mqtt/Output.h"

// A module that would do if the library it needs were there.
extern "C" int rack_fixture_dependency();

extern "C" const mqtt::ModuleInterface *rack_mqtt_module()
{
    static const mqtt::ModuleInterface interface {
        mqtt::moduleInterfaceVersion + rack_fixture_dependency() - 1, nullptr, nullptr, nullptr
    };
    return &interface;
}
