/*
 * Exports the module's single entry point, whose unmangled C name lets a loader find it and reach
 * the functions behind it.
 */
#include "BrokerOutput.h"
#include "Forget.h"
#include "TlsContext.h"

namespace {

std::unique_ptr<mqtt::Output> createOutput(const mqtt::Settings &settings, const QString &version)
{
    return std::make_unique<mqtt::BrokerOutput>(settings, version);
}

} // namespace

extern "C" __attribute__((visibility("default"))) const mqtt::ModuleInterface *rack_mqtt_module()
{
    // Static, because callers keep the returned pointer.
    static const mqtt::ModuleInterface interface {
        mqtt::moduleInterfaceVersion, &createOutput, &mqtt::TlsContext::checkCaFile, &mqtt::forget
    };
    return &interface;
}
