#include "run/NetworkDeviceServices.h"

namespace plinvar {

std::optional<std::string> NetworkDeviceServices::QueryFirmwareVersion(const std::string& address,
                                                                       const std::string& community,
                                                                       const StopSignal& stop) {
    return plinvar::QueryFirmwareVersion(address, community, m_settings.query, &stop);
}

bool NetworkDeviceServices::OpenEchoProbe() {
    plinvar::OpenEchoProbe(m_echo);
    return m_echo.available;
}

bool NetworkDeviceServices::EchoOnce(const std::string& address, const StopSignal& stop) {
    return plinvar::EchoOnce(m_echo, address, &stop);
}

void NetworkDeviceServices::CloseEchoProbe() {
    plinvar::CloseEchoProbe(m_echo);
}

std::int32_t NetworkDeviceServices::Upload(UploadSession& session, const std::string& address,
                                           const std::string& fileName) {
    session.timing = m_settings.upload;
    OpenUploadSocket(session, address);
    std::int32_t result = SendWriteRequest(session, fileName);
    if (result == UPLOAD_OK) {
        result = SendImage(session);
    }
    CloseUploadSocket(session);
    return result;
}

DeviceServicesFactory MakeNetworkServices(NetworkSettings settings) {
    return [settings] { return std::make_unique<NetworkDeviceServices>(settings); };
}

}  // namespace plinvar
