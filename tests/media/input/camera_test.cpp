// Camera URL parsing and resolution, with a fake resolve service.
#include <gtest/gtest.h>
#include <unistd.h>

#include "media/input/CameraUrl.h"
#include "platform/HCNetSDK.h"
#include "tests/tools/TestUtil.h"

namespace {

class FakeResolver : public ICameraResolver {
 public:
  bool Resolve(const std::string& s, uint16_t p, const std::string& n, std::string& address) override {
    ++calls;
    server = s;
    port = p;
    serial = n;
    if (!answer.empty()) address = answer;
    return !answer.empty();
  }
  std::string answer = "10.1.2.3";
  std::string server, serial;
  int port = -1;
  int calls = 0;
};

}  // namespace

TEST(CameraUrlTest, Recognised) {
  EXPECT_TRUE(IsCameraUrl("rtsp://HKadmin@pw@hk.example:7071//S123:554/ch1"));
  EXPECT_FALSE(IsCameraUrl("rtsp://10.0.0.1:554/ch1"));
  EXPECT_FALSE(IsCameraUrl("rtsp://hk.example/x"));
}

TEST(CameraUrlTest, ResolvesAndRebuilds) {
  struct Case {
    const char* url;
    const char* server;
    int port;
    const char* serial;
    const char* result;
  } cases[] = {
      {"rtsp://HKadmin@12345@hk.example:7071//DS-2CD123:554/h264/ch1/main", "hk.example", 7071, "DS-2CD123",
       "rtsp://admin:12345@10.1.2.3:554/h264/ch1/main"},
      // No credentials: scheme, address and rest only.
      {"rtsp://HKhk.example:7071//S9:554/live", "hk.example", 7071, "S9", "rtsp://10.1.2.3:554/live"},
      // A user without a password keeps the separators around an empty one.
      {"rtsp://HKadmin@hk.example:80//S1:554/a", "hk.example", 80, "S1", "rtsp://admin:@10.1.2.3:554/a"},
      // Missing parts stay empty; the resolve call still decides.
      {"rtsp://HKhk.example", "", 0, "", "rtsp://10.1.2.3:"},
      {"rtmp://HKu@p@srv:1//SER", "srv", 1, "", "rtmp://u:p@10.1.2.3:"},
  };
  for (const Case& c : cases) {
    FakeResolver r;
    std::string out;
    ASSERT_TRUE(ResolveCameraUrl(out, c.url, r)) << c.url;
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.server, c.server) << c.url;
    EXPECT_EQ(r.port, c.port) << c.url;
    EXPECT_EQ(r.serial, c.serial) << c.url;
    EXPECT_EQ(out, c.result) << c.url;
  }
}

TEST(CameraUrlTest, FailuresLeaveTheOutputAlone) {
  FakeResolver r;
  std::string out = "unchanged";
  // No separator at all: nothing to resolve, the service is not asked.
  EXPECT_FALSE(ResolveCameraUrl(out, "plain", r));
  EXPECT_EQ(r.calls, 0);
  r.answer.clear();
  EXPECT_FALSE(ResolveCameraUrl(out, "rtsp://HKa@b@srv:7071//S1:554/x", r));
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(out, "unchanged");
}

TEST(CameraUrlTest, ProcessResolverCanBeReplaced) {
  FakeResolver r;
  SetCameraResolver(&r);
  std::string out;
  EXPECT_TRUE(ResolveCameraUrl(out, "rtsp://HKsrv:1//S:554/x"));
  EXPECT_EQ(out, "rtsp://10.1.2.3:554/x");
  SetCameraResolver(nullptr);
}

TEST(HCNetSdkTest, FailsCleanlyWithoutAResolveService) {
  int port = vvtest::FreePort();  // nothing listens there
  ASSERT_TRUE(NET_DVR_Init());
  ASSERT_TRUE(NET_DVR_SetConnectTime(500, 1));
  char ip[128] = {};
  uint32_t p = 0;
  const unsigned char serial[] = "S1";
  EXPECT_FALSE(NET_DVR_GetDVRIPByResolveSvr_EX("127.0.0.1", static_cast<uint16_t>(port),
                                               reinterpret_cast<const unsigned char*>(""), 0, serial, 2, ip, &p));
  EXPECT_EQ(NET_DVR_GetLastError(), NET_DVR_NETWORK_FAIL_CONNECT);
  EXPECT_STREQ(ip, "");
  // Through the URL services too.
  std::string out;
  EXPECT_FALSE(ResolveCameraUrl(out, "rtsp://HK127.0.0.1:" + std::to_string(port) + "//S1:554/x"));
}

// Through the SDK the failure says why: a resolve server that cannot be
// reached, or one that answers but cannot be asked on this platform.
TEST(HCNetSdkTest, FailureTellsWhy) {
  int refused = vvtest::FreePort();
  int open = 0;
  int listener = vvtest::ListenLoopback(&open);
  ASSERT_GE(listener, 0);
  struct Case {
    int port;
    CameraResolveFailure failure;
    const char* text;
  } cases[] = {
      {refused, CameraResolveFailure::kUnreachable, "海康IP获取失败(连不上解析服务器)"},
      {open, CameraResolveFailure::kUnsupported, "海康IP获取失败(本平台不支持)"},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    CameraResolveFailure failure = CameraResolveFailure::kNone;
    EXPECT_FALSE(ResolveCameraUrl(out, "rtsp://HKa@b@127.0.0.1:" + std::to_string(c.port) + "//S1:554/x", failure));
    EXPECT_EQ(failure, c.failure) << c.port;
    EXPECT_EQ(CameraFailureText(failure), c.text);
    EXPECT_EQ(out, "untouched");
  }
  ::close(listener);
  // A replaced resolver's failure has no reason to give; its success none.
  FakeResolver r;
  SetCameraResolver(&r);
  std::string out;
  CameraResolveFailure failure = CameraResolveFailure::kNone;
  EXPECT_TRUE(ResolveCameraUrl(out, "rtsp://HKsrv:1//S:554/x", failure));
  EXPECT_EQ(failure, CameraResolveFailure::kNone);
  EXPECT_EQ(CameraFailureText(failure), "");
  r.answer.clear();
  EXPECT_FALSE(ResolveCameraUrl(out, "rtsp://HKsrv:1//S:554/x", failure));
  EXPECT_EQ(failure, CameraResolveFailure::kOther);
  EXPECT_EQ(CameraFailureText(failure), "海康IP获取失败");
  SetCameraResolver(nullptr);
}
