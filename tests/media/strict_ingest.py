#!/usr/bin/env python3
"""A strict RTMP ingest server for the publishing tests (standard library only).

It behaves the way demanding ingest servers do:
  - the usual answers to connect, releaseStream, FCPublish, createStream and
    publish; a window of --window bytes and a peer bandwidth of the same;
    its own chunk size (--chunk), changed again once publishing runs;
  - a User Control Ping Request every --ping seconds once publishing has
    started; a client that leaves a ping unanswered for --ping-timeout
    seconds is dropped;
  - a data message of --padding bytes every quarter second, chunked at the
    server's chunk size, with the ping's chunks put between its chunks; it
    never has more than the window unacknowledged in flight, and a client
    that leaves it waiting for an acknowledgement for --ping-timeout seconds
    is dropped.
With --end-after, it ends publishing that many seconds after it started
(--end-with: an onStatus error, or a "close" command) and leaves the
connection open, to see that the client notices by itself.
It records the audio and video it receives into an FLV file per connection
(--record-dir) and rewrites a JSON report (--report) after every event.
A ping's answer_ms runs from the ping's send to the moment this server has
parsed the answer, which it reaches only after every byte the client sent
before it: on a busy machine that is this server's own reading as much as the
client. Its arrival_ms runs to the kernel's receive time of the last segment
of the read that brought the answer (SO_TIMESTAMPNS), never earlier than the
answer's own: how soon the client answered, with this server's lag left out.
Listens on 127.0.0.1 only; the chosen port is printed on the first line.
"""
import argparse
import json
import os
import select
import socket
import struct
import sys
import time


def now():
    return time.monotonic()


# The kernel's receive time of what a read returns (SCM_TIMESTAMPNS has the
# same number).
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


# ------------------------------------------------------------------ AMF0

def amf_encode(v):
    if v is None:
        return b"\x05"
    if isinstance(v, bool):
        return b"\x01" + (b"\x01" if v else b"\x00")
    if isinstance(v, (int, float)):
        return b"\x00" + struct.pack(">d", float(v))
    if isinstance(v, str):
        b = v.encode()
        return b"\x02" + struct.pack(">H", len(b)) + b
    if isinstance(v, dict):
        out = b"\x03"
        for k, x in v.items():
            kb = k.encode()
            out += struct.pack(">H", len(kb)) + kb + amf_encode(x)
        return out + b"\x00\x00\x09"
    raise TypeError(v)


def amf_decode(data, pos):
    t = data[pos]
    pos += 1
    if t == 0:
        return struct.unpack(">d", data[pos:pos + 8])[0], pos + 8
    if t == 1:
        return data[pos] != 0, pos + 1
    if t == 2:
        n = struct.unpack(">H", data[pos:pos + 2])[0]
        return data[pos + 2:pos + 2 + n].decode("utf-8", "replace"), pos + 2 + n
    if t in (3, 8):
        if t == 8:
            pos += 4
        obj = {}
        while True:
            n = struct.unpack(">H", data[pos:pos + 2])[0]
            pos += 2
            if n == 0 and data[pos] == 9:
                return obj, pos + 1
            k = data[pos:pos + n].decode("utf-8", "replace")
            obj[k], pos = amf_decode(data, pos + n)
    if t in (5, 6):
        return None, pos
    if t == 10:
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        pos += 4
        arr = []
        for _ in range(n):
            x, pos = amf_decode(data, pos)
            arr.append(x)
        return arr, pos
    if t == 12:
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        return data[pos + 4:pos + 4 + n].decode("utf-8", "replace"), pos + 4 + n
    raise ValueError("AMF0 type %d" % t)


def amf_decode_all(data):
    out, pos = [], 0
    while pos < len(data):
        v, pos = amf_decode(data, pos)
        out.append(v)
    return out


# ------------------------------------------------------------------ chunks

def chunk_message(csid, mtype, stream, ts, body, chunk):
    """The chunks of one message: a type 0 header, then type 3 headers."""
    head = bytes([csid]) + struct.pack(">I", ts & 0xFFFFFF)[1:] + struct.pack(">I", len(body))[1:] + \
        bytes([mtype]) + struct.pack("<I", stream)
    chunks = []
    at = 0
    while True:
        piece = body[at:at + chunk]
        chunks.append((head if at == 0 else bytes([0xC0 | csid])) + piece)
        at += chunk
        if at >= len(body):
            return chunks


class ChunkReader:
    """Reassembles the client's messages from its chunks."""

    def __init__(self):
        self.buf = bytearray()
        self.chunk = 128
        self.streams = {}  # csid -> dict(ts, delta, length, type, stream, body)
        self.total = 0

    def feed(self, data):
        self.buf += data
        self.total += len(data)
        # One message at a time: a Set Chunk Size applies to the very next
        # chunk, so the caller handles each before the rest is parsed.
        while True:
            m = self._one()
            if m is None:
                return
            if m != "partial":
                yield m

    def _one(self):
        b = self.buf
        if not b:
            return None
        fmt = b[0] >> 6
        csid = b[0] & 0x3F
        pos = 1
        if csid == 0:
            if len(b) < 2:
                return None
            csid = 64 + b[1]
            pos = 2
        elif csid == 1:
            if len(b) < 3:
                return None
            csid = 64 + b[1] + 256 * b[2]
            pos = 3
        size = (11, 7, 3, 0)[fmt]
        if len(b) < pos + size:
            return None
        st = self.streams.setdefault(csid, {"ts": 0, "delta": 0, "length": 0, "type": 0, "stream": 0,
                                            "body": None, "ext": False})
        h = b[pos:pos + size]
        pos += size
        ts_field = None
        if fmt <= 2:
            ts_field = int.from_bytes(h[0:3], "big")
        ext = ts_field == 0xFFFFFF if ts_field is not None else st["ext"]
        if ext:
            if len(b) < pos + 4:
                return None
            ext_value = int.from_bytes(b[pos:pos + 4], "big")
            pos += 4
            if ts_field is not None:
                ts_field = ext_value
        new_message = st["body"] is None
        if fmt == 0:
            length = int.from_bytes(h[3:6], "big")
            mtype = h[6]
            stream = int.from_bytes(h[7:11], "little")
        elif fmt == 1:
            length = int.from_bytes(h[3:6], "big")
            mtype = h[6]
            stream = st["stream"]
        else:
            length, mtype, stream = st["length"], st["type"], st["stream"]
        have = 0 if new_message else len(st["body"])
        n = min(self.chunk, length - have)
        if len(b) < pos + n:
            return None
        # Complete chunk: commit the header state.
        if new_message:
            if fmt == 0:
                st["ts"], st["delta"] = ts_field, 0
            elif fmt in (1, 2):
                st["delta"] = ts_field
                st["ts"] += ts_field
            else:
                st["ts"] += st["delta"]
            st["length"], st["type"], st["stream"] = length, mtype, stream
            st["body"] = bytearray()
            if ts_field is not None:
                st["ext"] = ext
        st["body"] += b[pos:pos + n]
        del b[:pos + n]
        if len(st["body"]) < st["length"]:
            return "partial"
        body = bytes(st["body"])
        st["body"] = None
        return {"csid": csid, "type": st["type"], "stream": st["stream"], "ts": st["ts"], "body": body}


# ------------------------------------------------------------------ server

class Report:
    def __init__(self, path):
        self.path = path
        self.data = {"connections": 0, "published": 0, "pings": [], "acks": 0, "drops": [],
                     "max_unacked": 0, "bytes_to_clients": 0, "media_messages": 0, "set_chunk_sizes": []}

    def save(self):
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(self.data, f)
        os.replace(tmp, self.path)


class Client:
    def __init__(self, server, sock, number):
        self.server = server
        self.args = server.args
        self.report = server.report
        self.sock = sock
        self.number = number
        self.start = now()
        self.inbuf = bytearray()
        self.state = "c0c1"
        self.reader = ChunkReader()
        self.sent = 0
        self.acked = 0
        self.chunk = 128
        self.publishing_since = None
        self.next_ping = None
        self.next_padding = None
        self.stall_since = None
        self.outstanding = {}  # ping timestamp -> report index
        self.chunk_changed = False
        self.flv = None
        self.closed = False
        self.received_since_ack = 0
        self.ended = False
        self.read_arrival = None  # wall-clock arrival of the newest read's last segment

    def ms(self):
        return int((now() - self.start) * 1000) & 0xFFFFFFFF

    def send(self, data):
        self.sock.sendall(data)
        self.sent += len(data)
        self.report.data["bytes_to_clients"] += len(data)

    def send_message(self, csid, mtype, stream, body, ts=0):
        for c in chunk_message(csid, mtype, stream, ts, body, self.chunk):
            self.send(c)

    def command(self, csid, stream, *values):
        self.send_message(csid, 20, stream, b"".join(amf_encode(v) for v in values))

    def drop(self, reason):
        if self.closed:
            return
        self.report.data["drops"].append({"connection": self.number, "reason": reason,
                                          "after_ms": int((now() - self.start) * 1000)})
        self.report.save()
        self.close()

    def close(self):
        if self.closed:
            return
        self.closed = True
        try:
            self.sock.close()
        except OSError:
            pass
        if self.flv:
            self.flv.close()

    def on_data(self, data):
        if self.state == "c0c1":
            self.inbuf += data
            if len(self.inbuf) < 1537:
                return
            c1 = bytes(self.inbuf[1:1537])
            rest = bytes(self.inbuf[1537:])
            self.inbuf = bytearray(rest)
            s1 = struct.pack(">II", 0, 0) + os.urandom(1528)
            self.send(b"\x03" + s1 + c1)
            self.state = "c2"
            data = b""
        if self.state == "c2":
            self.inbuf += data
            if len(self.inbuf) < 1536:
                return
            rest = bytes(self.inbuf[1536:])
            self.inbuf = bytearray()
            self.state = "rtmp"
            data = rest
        if not data:
            return
        self.received_since_ack += len(data)
        for m in self.reader.feed(data):
            self.on_message(m)
            if self.closed:
                return
        # Acknowledge the client's bytes now and then, as servers do.
        if self.received_since_ack >= 1000000:
            self.received_since_ack = 0
            self.send_message(2, 3, 0, struct.pack(">I", (self.reader.total + 3073) & 0xFFFFFFFF))

    def on_message(self, m):
        t, body = m["type"], m["body"]
        if t == 1:
            self.reader.chunk = struct.unpack(">I", body[:4])[0] & 0x7FFFFFFF
        elif t == 3:
            seq = struct.unpack(">I", body[:4])[0]
            if seq > self.sent:
                self.drop("acknowledged %d bytes of %d sent" % (seq, self.sent))
                return
            self.acked = max(self.acked, seq)
            self.report.data["acks"] += 1
        elif t == 4:
            event = struct.unpack(">H", body[:2])[0]
            if event == 7 and len(body) >= 6:
                stamp = struct.unpack(">I", body[2:6])[0]
                index = self.outstanding.pop(stamp, None)
                if index is not None:
                    p = self.report.data["pings"][index]
                    p["answer_ms"] = int((now() - p["_sent"]) * 1000)
                    if self.read_arrival is not None:
                        p["arrival_ms"] = int((self.read_arrival - p["_sent_wall"]) * 1000)
                    self.report.save()
        elif t == 20:
            self.on_command(m)
        elif t in (8, 9):
            self.report.data["media_messages"] += 1
            if self.flv:
                ts = m["ts"]
                tag = bytes([t]) + struct.pack(">I", len(body))[1:] + struct.pack(">I", ts & 0xFFFFFF)[1:] + \
                    bytes([(ts >> 24) & 0xFF]) + b"\x00\x00\x00"
                self.flv.write(tag + body + struct.pack(">I", len(body) + 11))

    def on_command(self, m):
        values = amf_decode_all(m["body"])
        if not values:
            return
        name = values[0]
        txn = values[1] if len(values) > 1 else 0
        if name == "connect":
            w = self.args.window
            self.send_message(2, 5, 0, struct.pack(">I", w))
            self.send_message(2, 6, 0, struct.pack(">IB", w, 2))
            self.send_message(2, 1, 0, struct.pack(">I", self.args.chunk))
            self.chunk = self.args.chunk
            self.report.data["set_chunk_sizes"].append(self.chunk)
            self.command(3, 0, "_result", txn,
                         {"fmsVer": "FMS/3,0,1,123", "capabilities": 31},
                         {"level": "status", "code": "NetConnection.Connect.Success",
                          "description": "Connection succeeded.", "objectEncoding": 0})
        elif name in ("releaseStream", "FCPublish"):
            self.command(3, 0, "_result", txn, None)
        elif name == "createStream":
            self.command(3, 0, "_result", txn, None, 1)
        elif name == "publish":
            stream_name = values[3] if len(values) > 3 else ""
            self.command(5, 1, "onStatus", 0, None,
                         {"level": "status", "code": "NetStream.Publish.Start",
                          "description": "Publishing %s." % stream_name})
            self.publishing_since = now()
            self.next_ping = now() + self.args.ping
            self.next_padding = now() + 0.25
            self.report.data["published"] += 1
            if self.args.record_dir:
                path = os.path.join(self.args.record_dir, "conn%d.flv" % self.number)
                self.flv = open(path, "wb")
                self.flv.write(b"FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00")
            self.report.save()

    def unacked(self):
        return self.sent - self.acked

    def tick(self):
        if self.closed or self.publishing_since is None:
            return
        t = now()
        if self.args.end_after and not self.ended and t - self.publishing_since > self.args.end_after:
            self.ended = True
            if self.args.end_with == "close":
                self.command(3, 0, "close", 0, None)
            else:
                self.command(5, 1, "onStatus", 0, None,
                             {"level": "error", "code": "NetStream.Publish.BadName",
                              "description": "Stream already publishing."})
            self.report.data["ended"] = self.report.data.get("ended", 0) + 1
            self.report.save()
        for stamp, index in list(self.outstanding.items()):
            if t - self.report.data["pings"][index]["_sent"] > self.args.ping_timeout:
                self.drop("ping %d unanswered" % stamp)
                return
        if not self.chunk_changed and t - self.publishing_since > self.args.ping * 3:
            # Another chunk size while the stream runs.
            self.chunk_changed = True
            self.chunk = self.args.chunk * 2 + 1
            self.send_message(2, 1, 0, struct.pack(">I", self.chunk))
            self.report.data["set_chunk_sizes"].append(self.chunk)
        ping_due = t >= self.next_ping
        if t >= self.next_padding or ping_due:
            body = amf_encode("onServerStats") + amf_encode({"padding": "x" * self.args.padding})
            total = len(b"".join(chunk_message(6, 18, 1, self.ms(), body, self.chunk)))
            if self.unacked() + total > self.args.window:
                if self.stall_since is None:
                    self.stall_since = t
                elif t - self.stall_since > self.args.ping_timeout:
                    self.drop("window of %d bytes not acknowledged (%d unacknowledged)" %
                              (self.args.window, self.unacked()))
                    return
                if not ping_due:
                    return
                chunks = []
            else:
                self.stall_since = None
                self.next_padding = t + 0.25
                chunks = chunk_message(6, 18, 1, self.ms(), body, self.chunk)
            for i, c in enumerate(chunks or [b""]):
                if c:
                    self.send(c)
                if i == 0 and ping_due:
                    self.next_ping = t + self.args.ping
                    stamp = self.ms()
                    self.report.data["pings"].append({"connection": self.number, "stamp": stamp, "_sent": now(),
                                                       "_sent_wall": time.time()})
                    self.outstanding[stamp] = len(self.report.data["pings"]) - 1
                    self.send_message(2, 4, 0, struct.pack(">HI", 6, stamp))
                    self.report.save()
            self.report.data["max_unacked"] = max(self.report.data["max_unacked"], self.unacked())


class Server:
    def __init__(self, args):
        self.args = args
        self.report = Report(args.report)
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", args.port))
        self.listener.listen(8)
        self.clients = []
        self.report.save()

    def run(self):
        print(self.listener.getsockname()[1], flush=True)
        while True:
            self.clients = [c for c in self.clients if not c.closed]
            socks = [self.listener] + [c.sock for c in self.clients]
            readable, _, _ = select.select(socks, [], [], 0.05)
            for s in readable:
                if s is self.listener:
                    sock, _ = self.listener.accept()
                    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
                    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    self.report.data["connections"] += 1
                    self.clients.append(Client(self, sock, self.report.data["connections"]))
                    self.report.save()
                    continue
                client = next(c for c in self.clients if c.sock is s)
                try:
                    data, ancillary, _, _ = s.recvmsg(65536, socket.CMSG_SPACE(16))
                except OSError:
                    data, ancillary = b"", []
                client.read_arrival = None
                for level, kind, value in ancillary:
                    if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                        seconds, nanoseconds = struct.unpack("qq", value[:16])
                        client.read_arrival = seconds + nanoseconds / 1e9
                if not data:
                    client.close()
                    continue
                try:
                    client.on_data(data)
                except (OSError, ValueError, IndexError, struct.error) as e:
                    client.drop("protocol error: %s" % e)
            for c in self.clients:
                try:
                    c.tick()
                except OSError as e:
                    c.drop("send failed: %s" % e)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--report", required=True)
    p.add_argument("--record-dir", default="")
    p.add_argument("--window", type=int, default=250000)
    p.add_argument("--chunk", type=int, default=3000)
    p.add_argument("--ping", type=float, default=5.0)
    p.add_argument("--ping-timeout", type=float, default=10.0)
    p.add_argument("--padding", type=int, default=5000)
    p.add_argument("--end-after", type=float, default=0)
    p.add_argument("--end-with", choices=["status", "close"], default="status")
    Server(p.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
