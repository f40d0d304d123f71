#include "run/NetworkDeviceServices.h"

namespace plinvar {

std::optional<std::string> NetworkDeviceServices::QueryFirmwareVersion(const DeviceAddress& address,
                                                                       const std::string& community,
                                                                       const StopSignal& stop) {
    return plinvar::QueryFirmwareVersion(address, community, m_settings.query, &stop);
}

VersionReading NetworkDeviceServices::ReadFirmwareVersion(const DeviceAddress& address,
                                                          const std::string& community,
                                                          const StopSignal& stop) {
    return plinvar::ReadFirmwareVersion(address, community, m_settings.query, &stop);
}

bool NetworkDeviceServices::OpenEchoProbe() {
    plinvar::OpenEchoProbe(m_echo);
    return m_echo.available;
}

bool NetworkDeviceServices::EchoOnce(const DeviceAddress& address, const StopSignal& stop) {
    return plinvar::EchoOnce(m_echo, address, &stop);
}

void NetworkDeviceServices::CloseEchoProbe() {
    plinvar::CloseEchoProbe(m_echo);
}

UploadOutcome NetworkDeviceServices::Upload(std::span<const unsigned char> image,
                                            const DeviceAddress& address, std::string_view fileName,
                                            const UploadProgress& progress,
                                            const StopSignal& stop) {
    return plinvar::Upload(image, address, fileName, m_settings.upload, progress, stop);
}

DeviceClaim NetworkDeviceServices::ClaimDevice(const DeviceAddress& address,
                                               const StopSignal& stop) {
    return DeviceLocks::Here().Claim(address, stop);
}

DeviceServicesFactory MakeNetworkServices(NetworkSettings settings) {
    return [settings] { return std::make_unique<NetworkDeviceServices>(settings); };
}

}  // namespace plinvar
