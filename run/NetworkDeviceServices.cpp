/*
 * Carries out a run's device operations over the network by passing each to a free function with
 * the settings held here. SnmpCredentialsFor first translates the credentials into the form the
 * version query takes. The echo methods share m_echo: OpenEchoProbe prepares it, EchoOnce uses it
 * and CloseEchoProbe ends it, so they are called in that order. MakeNetworkServices returns a
 * factory that builds a separate object on each call, with its own settings and echo state.
 */
#include "run/NetworkDeviceServices.h"

namespace plinvar {

VersionReading NetworkDeviceServices::ReadFirmwareVersion(const DeviceAddress& address,
                                                          const Credentials& credentials,
                                                          const StopSignal& stop) {
    // The plinvar:: qualifier is needed: inside the class the bare name finds the member, which
    // hides the free function.
    return plinvar::ReadFirmwareVersion(address, SnmpCredentialsFor(credentials), m_settings.query,
                                        &stop);
}

VersionReading NetworkDeviceServices::ReadVersionAndModel(const DeviceAddress& address,
                                                          const Credentials& credentials,
                                                          const StopSignal& stop) {
    // Changes a copy, so a later ReadFirmwareVersion on this object still queries with the stored
    // askModel.
    VersionQuerySettings settings = m_settings.query;
    settings.askModel = true;
    return plinvar::ReadFirmwareVersion(address, SnmpCredentialsFor(credentials), settings, &stop);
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
                                            const TransferOptions& options,
                                            const UploadProgress& progress,
                                            const StopSignal& stop) {
    // The run's options replace those in a copy of the stored timing; m_settings stays as it was
    // for the next upload.
    UploadTiming timing = m_settings.upload;
    timing.options = options;
    return plinvar::Upload(image, address, fileName, timing, progress, stop);
}

namespace {

UsmAuth UsmAuthFor(SnmpAuthProtocol protocol) {
    switch (protocol) {
        case SnmpAuthProtocol::Md5:
            return UsmAuth::Md5;
        case SnmpAuthProtocol::Sha1:
            return UsmAuth::Sha1;
        case SnmpAuthProtocol::Sha224:
            return UsmAuth::Sha224;
        case SnmpAuthProtocol::Sha256:
            return UsmAuth::Sha256;
        case SnmpAuthProtocol::Sha384:
            return UsmAuth::Sha384;
        case SnmpAuthProtocol::Sha512:
            return UsmAuth::Sha512;
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new protocol is left out above.
    return UsmAuth::Sha256;
}

UsmPriv UsmPrivFor(SnmpPrivProtocol protocol) {
    switch (protocol) {
        case SnmpPrivProtocol::None:
            return UsmPriv::None;
        case SnmpPrivProtocol::Aes128:
            return UsmPriv::Aes128;
        case SnmpPrivProtocol::Aes192:
            return UsmPriv::Aes192;
        case SnmpPrivProtocol::Aes256:
            return UsmPriv::Aes256;
    }
    return UsmPriv::Aes128;
}

}  // namespace

SnmpCredentials SnmpCredentialsFor(const Credentials& credentials) {
    // Without v3 credentials the user stays empty and only the community is passed on.
    SnmpCredentials snmp{credentials.community, std::nullopt};
    if (const auto& v3 = credentials.v3) {
        snmp.user = SnmpV3User{v3->user, UsmAuthFor(v3->auth), v3->authPassphrase,
                               UsmPrivFor(v3->priv), v3->privPassphrase};
    }
    return snmp;
}

DeviceClaim NetworkDeviceServices::ClaimDevice(const DeviceAddress& address,
                                               const StopSignal& stop) {
    return DeviceLocks::Here().Claim(address, stop);
}

DeviceServicesFactory MakeNetworkServices(NetworkSettings settings) {
    return [settings] { return std::make_unique<NetworkDeviceServices>(settings); };
}

}  // namespace plinvar
