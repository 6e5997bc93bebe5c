#!/usr/bin/python3
"""An RTSP server for the tests: GStreamer's gst-rtsp-server, on 127.0.0.1
only, serving one MP4 file (H.264 + AAC) at one path, at its own pace, as a
camera would. Every client that sets the stream up gets it from the file's
start. Prints "ready" once it listens; runs until killed, and a new one can
take the same port at once.

    rtsp_server.py PORT PATH FILE

Runs with the system's Python, whose GObject bindings reach GStreamer."""
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: rtsp_server.py PORT PATH FILE\n")
        return 2
    port, path, media = sys.argv[1], sys.argv[2], sys.argv[3]
    if not path.startswith("/"):
        path = "/" + path
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    location = media.replace("\\", "\\\\").replace('"', '\\"')
    factory.set_launch(
        '( filesrc location="%s" ! qtdemux name=d '
        "d.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 "
        "d.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )" % location)
    # Only interleaved RTP over the RTSP connection, the way the program asks.
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    server.get_mount_points().add_factory(path, factory)
    if server.attach(None) == 0:
        sys.stderr.write("rtsp_server.py: cannot listen on 127.0.0.1:%s\n" % port)
        return 1
    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, loop.quit)
    print("ready", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
