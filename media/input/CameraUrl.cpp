/*
 * Resolves network camera URLs. ParseCameraUrl splits a URL into scheme, credentials, resolve
 * server, port, serial and rest. An ICameraResolver then turns the server and serial into the
 * camera's address, and ResolveCameraUrl rebuilds an ordinary URL from it. The vendor SDK is the
 * resolver unless SetCameraResolver installed another. With the SDK, a failure is mapped from its
 * error code to a CameraResolveFailure, and one process-wide mutex serialises the SDK calls.
 */
#include "media/input/CameraUrl.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/Log.h"
#include "platform/HCNetSDK.h"

namespace {

// Read atomically on each resolution, so SetCameraResolver may swap it from another thread; null
// selects the SDK.
std::atomic<ICameraResolver*> customResolver{nullptr};

// The SDK keeps process-wide settings; one resolution at a time.
std::mutex sdkMutex;

}  // namespace

bool HCNetCameraResolver::Resolve(const std::string& server, uint16_t port, const std::string& serial,
                                  std::string& address) {
  uint32_t error = 0;
  return Resolve(server, port, serial, address, error);
}

bool HCNetCameraResolver::Resolve(const std::string& server, uint16_t port, const std::string& serial,
                                  std::string& address, uint32_t& sdkError) {
  // Held over the init, the connect-time setting and the resolve call together, because the SDK's
  // settings are process-wide.
  std::lock_guard<std::mutex> lock(sdkMutex);
  sdkError = NET_DVR_NOERROR;
  NET_DVR_Init();
  NET_DVR_SetConnectTime(5000, 2);
  char ip[128];
  memset(ip, 0, sizeof ip);
  uint32_t resolvedPort = 0;
  if (!NET_DVR_GetDVRIPByResolveSvr_EX(server.c_str(), port, reinterpret_cast<const unsigned char*>(""), 0,
                                       reinterpret_cast<const unsigned char*>(serial.c_str()),
                                       static_cast<uint16_t>(serial.size()), ip, &resolvedPort)) {
    sdkError = NET_DVR_GetLastError();
    LogDebug("camera resolve of %s at %s:%u failed, error %u", serial.c_str(), server.c_str(), port, sdkError);
    return false;
  }
  // The buffer was zeroed and its last byte is forced to 0, so an answer filling all 128 bytes
  // still ends inside it.
  ip[sizeof ip - 1] = 0;
  address = ip;
  return true;
}

bool IsCameraUrl(const std::string& url) { return url.find("://HK") != std::string::npos; }

bool ParseCameraUrl(const std::string& url, CameraUrlParts& parts) {
  parts = CameraUrlParts();
  size_t cut = url.find_first_of(":/HK");
  if (cut == std::string::npos) return false;
  parts.scheme = url.substr(0, cut);
  std::string work = cut + 5 <= url.size() ? url.substr(cut + 5) : std::string();

  // The first '@' ends the user and a second ends the password; with only one '@' the password
  // stays empty. The example leaves work "srv:7071//SN1:554/live".
  size_t at = work.find('@');
  if (at != std::string::npos) {
    parts.user = work.substr(0, at);
    work = work.substr(at + 1);
    at = work.find('@');
    if (at != std::string::npos) {
      parts.password = work.substr(0, at);
      work = work.substr(at + 1);
    }
  }

  size_t colon = work.find(':');
  if (colon != std::string::npos) {
    parts.server = work.substr(0, colon);
    size_t slash = work.find('/', colon + 1);
    // The port text runs to the next '/', here "7071", and a value outside 1..65535 gives 0.
    // Skipping "//" leaves "SN1:554/live": serial "SN1", rest "554/live".
    std::string number = work.substr(colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
    long port = strtol(number.c_str(), nullptr, 10);
    parts.port = port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
    work = slash != std::string::npos && slash + 2 <= work.size() ? work.substr(slash + 2) : std::string();
    colon = work.find(':');
    if (colon != std::string::npos) {
      parts.serial = work.substr(0, colon);
      parts.rest = work.substr(colon + 1);
    }
  }
  // Without a ':' after the credentials, server, port, serial and rest stay empty and the call
  // still returns true.
  return true;
}

bool ResolveCameraUrl(std::string& out, const std::string& url, ICameraResolver& resolver) {
  CameraUrlParts p;
  if (!ParseCameraUrl(url, p)) return false;
  std::string address;
  if (!resolver.Resolve(p.server, static_cast<uint16_t>(p.port), p.serial, address)) return false;
  if (!p.user.empty()) {
    out = p.scheme + "://" + p.user + ":" + p.password + "@" + address + ":" + p.rest;
  } else {
    out = p.scheme + "://" + address + ":" + p.rest;
  }
  return true;
}

std::string CameraFailureText(CameraResolveFailure failure) {
  switch (failure) {
    case CameraResolveFailure::kNone: return "";
    case CameraResolveFailure::kUnsupported: return "海康IP获取失败(本平台不支持)";
    case CameraResolveFailure::kUnreachable: return "海康IP获取失败(连不上解析服务器)";
    case CameraResolveFailure::kOther: break;
  }
  return "海康IP获取失败";
}

bool ResolveCameraUrl(std::string& out, const std::string& url, CameraResolveFailure& failure) {
  failure = CameraResolveFailure::kNone;
  // A custom resolver gives no error code, so its failures are always kOther.
  if (ICameraResolver* r = customResolver.load()) {
    if (ResolveCameraUrl(out, url, *r)) return true;
    failure = CameraResolveFailure::kOther;
    return false;
  }
  // The SDK's error code says why it failed.
  struct Sdk : ICameraResolver {
    bool Resolve(const std::string& server, uint16_t port, const std::string& serial,
                 std::string& address) override {
      return HCNetCameraResolver().Resolve(server, port, serial, address, error);
    }
    // Stays NET_DVR_NOERROR when parsing fails before the SDK is asked, which maps to kOther
    // below.
    uint32_t error = NET_DVR_NOERROR;
  } sdk;
  if (ResolveCameraUrl(out, url, sdk)) return true;
  switch (sdk.error) {
    case NET_DVR_NOSUPPORT: failure = CameraResolveFailure::kUnsupported; break;
    case NET_DVR_NETWORK_FAIL_CONNECT: failure = CameraResolveFailure::kUnreachable; break;
    default: failure = CameraResolveFailure::kOther; break;
  }
  return false;
}

bool ResolveCameraUrl(std::string& out, const std::string& url) {
  CameraResolveFailure failure;
  return ResolveCameraUrl(out, url, failure);
}

void SetCameraResolver(ICameraResolver* resolver) { customResolver = resolver; }
