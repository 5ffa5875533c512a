"""A Channel Access client of the tests' own, written from the protocol (version 4.13): messages as bytes over a
TCP circuit and UDP searches, so that a test can send what a library client never sends (unknown ids, bad types,
malformed headers) and see every field of the answers (ECA codes, alarm severities, counts). Big-endian, payloads
padded to 8 bytes, the extended 24-byte header for payloads or counts of 0xFFFF and more. Every wait is bounded."""
import socket
import struct
import time

# commands
VERSION, EVENT_ADD, EVENT_CANCEL, READ, WRITE, SEARCH = 0, 1, 2, 3, 4, 6
EVENTS_OFF, EVENTS_ON, ERROR, CLEAR_CHANNEL, READ_NOTIFY = 8, 9, 11, 12, 15
CREATE_CHAN, WRITE_NOTIFY, CLIENT_NAME, HOST_NAME, ACCESS_RIGHTS, ECHO = 18, 19, 20, 21, 22, 23
NOT_FOUND, CREATE_CH_FAIL, SERVER_DISCONN = 14, 26, 27
MINOR_VERSION = 13
DONT_REPLY, DO_REPLY = 5, 10

# ECA status codes as sent on the wire
ECA_NORMAL = 1
ECA_TOLARGE = 72
ECA_BADTYPE = 114
ECA_GETFAIL = 152
ECA_ADDFAIL = 168
ECA_PUTFAIL = 160
ECA_BADCOUNT = 176
ECA_BADMONID = 242
ECA_BADMASK = 330
ECA_NOWTACCESS = 376
ECA_NOCONVERT = 400
ECA_BADCHID = 410

# DBR families and bases: id = family * 7 + base
STRING, SHORT, FLOAT, ENUM, CHAR, LONG, DOUBLE = range(7)
PLAIN, STS, TIME, GR, CTRL = range(5)
SEVERITY_NONE, SEVERITY_MINOR, SEVERITY_MAJOR, SEVERITY_INVALID = range(4)
DBE_VALUE, DBE_LOG, DBE_ALARM = 1, 2, 4

EPICS_EPOCH = 631152000  # POSIX seconds of 1990-01-01 00:00:00 UTC

_ELEMENT = {STRING: ("40s", 40), SHORT: ("h", 2), FLOAT: ("f", 4), ENUM: ("H", 2), CHAR: ("B", 1),
            LONG: ("i", 4), DOUBLE: ("d", 8)}
# byte offset of the first element of a value in the structure of each family, per base
_VALUE_OFFSET = {
    PLAIN: {b: 0 for b in range(7)},
    STS: {STRING: 4, SHORT: 4, FLOAT: 4, ENUM: 4, CHAR: 5, LONG: 4, DOUBLE: 8},
    TIME: {STRING: 12, SHORT: 14, FLOAT: 12, ENUM: 14, CHAR: 15, LONG: 12, DOUBLE: 16},
    GR: {STRING: 4, SHORT: 24, FLOAT: 40, ENUM: 422, CHAR: 19, LONG: 36, DOUBLE: 64},
    CTRL: {STRING: 4, SHORT: 28, FLOAT: 48, ENUM: 422, CHAR: 21, LONG: 44, DOUBLE: 80},
}
LIMIT_NAMES = ("upper_disp", "lower_disp", "upper_alarm", "upper_warning", "lower_warning", "lower_alarm",
               "upper_ctrl", "lower_ctrl")


def dbr(family, base):
    return family * 7 + base


def padded(data):
    return data + b"\0" * (-len(data) % 8)


def text_payload(text):
    """A NUL-terminated text padded to 8 bytes."""
    return padded(text.encode() + b"\0")


class Message:
    """One message: the header's fields and the payload (as received, padding included)."""

    def __init__(self, command, data_type=0, count=0, p1=0, p2=0, payload=b""):
        self.command, self.data_type, self.count, self.p1, self.p2 = command, data_type, count, p1, p2
        self.payload = payload

    def __repr__(self):
        return (f"Message(command={self.command}, type={self.data_type}, count={self.count}, p1={self.p1}, "
                f"p2={self.p2}, payload={len(self.payload)} bytes)")

    def text(self):
        """The payload as a NUL-terminated text (ERROR: after the 16 bytes of the failing request's header)."""
        data = self.payload[16:] if self.command == ERROR else self.payload
        return data.split(b"\0", 1)[0].decode(errors="replace")

    def failed_header(self):
        """An ERROR's copy of the header of the request that failed, as a Message without payload."""
        command, size, data_type, count, p1, p2 = struct.unpack_from(">HHHHII", self.payload, 0)
        return Message(command, data_type, count, p1, p2)


def encode(command, data_type=0, count=0, p1=0, p2=0, payload=b"", extended=None):
    """The bytes of a message; the payload is padded to 8. The extended header is used where the size or the count
    does not fit in 16 bits (or when `extended` says so)."""
    payload = padded(payload)
    if extended is None:
        extended = len(payload) >= 0xFFFF or count >= 0xFFFF
    if extended:
        return struct.pack(">HHHHIIII", command, 0xFFFF, data_type, 0, p1, p2, len(payload), count) + payload
    return struct.pack(">HHHHII", command, len(payload), data_type, count, p1, p2) + payload


def encode_values(base, values):
    """Plain-type payload of `values` (texts for STRING)."""
    code, _ = _ELEMENT[base]
    if base == STRING:
        return b"".join(struct.pack(">40s", v.encode() if isinstance(v, str) else v) for v in values)
    return struct.pack(f">{len(values)}{code}", *values)


def struct_size(data_type, count):
    """Bytes of a DBR structure of `count` elements (without the padding of a message)."""
    family, base = divmod(data_type, 7)
    return _VALUE_OFFSET[family][base] + _ELEMENT[base][1] * max(count, 1)


def decode(data_type, count, payload, order=">"):
    """The fields of a DBR structure of `count` elements: status, severity, seconds/nanoseconds (POSIX time as
    `time`), units, precision, limits, enum strings and `value` (a list; texts for STRING). `order` is the byte
    order (">" on the wire, "<" for what a client library hands over in host order on this machine)."""
    family, base = divmod(data_type, 7)
    result = {}
    if family != PLAIN:
        result["status"], result["severity"] = struct.unpack_from(order + "hh", payload, 0)
    if family == TIME:
        seconds, nanoseconds = struct.unpack_from(order + "II", payload, 4)
        result.update(seconds=seconds, nanoseconds=nanoseconds, time=seconds + EPICS_EPOCH + nanoseconds * 1e-9)
    if family in (GR, CTRL) and base not in (STRING, ENUM):
        code, size = _ELEMENT[base]
        limit_count = 6 if family == GR else 8
        if base in (FLOAT, DOUBLE):
            result["precision"] = struct.unpack_from(order + "h", payload, 4)[0]
            units_at = 8
        else:
            units_at = 4
        result["units"] = payload[units_at:units_at + 8].split(b"\0", 1)[0].decode()
        limits = struct.unpack_from(f"{order}{limit_count}{code}", payload, units_at + 8)
        result["limits"] = dict(zip(LIMIT_NAMES, limits))
    if family in (GR, CTRL) and base == ENUM:
        count_of_states = struct.unpack_from(order + "h", payload, 4)[0]
        result["enum_strings"] = [payload[6 + 26 * i:6 + 26 * (i + 1)].split(b"\0", 1)[0].decode()
                                  for i in range(count_of_states)]
    offset = _VALUE_OFFSET[family][base]
    code, size = _ELEMENT[base]
    if base == STRING:
        result["value"] = [payload[offset + 40 * i:offset + 40 * (i + 1)].split(b"\0", 1)[0].decode(
            errors="replace") for i in range(count)]
    else:
        result["value"] = list(struct.unpack_from(f"{order}{count}{code}", payload, offset))
    return result


class Closed(Exception):
    """The server closed the circuit."""


class Circuit:
    """One TCP circuit to a server: messages are sent as given and received with their framing; messages that a
    wait passes over are kept for later waits."""

    def __init__(self, host, port, timeout=20.0, handshake=True, client="tester", host_name="ca-tests",
                 source=None):
        self.sock = socket.create_connection((host, port), timeout=timeout, source_address=source)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""
        self.kept = []
        self.next_id = 1
        self.server_minor = None
        if handshake:
            self.send(VERSION, 0, MINOR_VERSION)
            self.send(CLIENT_NAME, payload=text_payload(client))
            self.send(HOST_NAME, payload=text_payload(host_name))
            answer = self.expect(lambda m: m.command == VERSION, timeout, "the server's VERSION")
            self.server_minor = answer.count

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def send(self, command, data_type=0, count=0, p1=0, p2=0, payload=b"", extended=None):
        self.sock.sendall(encode(command, data_type, count, p1, p2, payload, extended))

    def send_bytes(self, data):
        self.sock.sendall(data)

    def _fill(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError
        self.sock.settimeout(remaining)
        try:
            chunk = self.sock.recv(1 << 20)
        except socket.timeout:
            raise TimeoutError from None
        except ConnectionResetError:
            raise Closed("connection reset by the server") from None
        if not chunk:
            raise Closed("the server closed the circuit")
        self.buffer += chunk

    def _frame(self):
        """The next whole message in the buffer, or None."""
        if len(self.buffer) < 16:
            return None
        command, size, data_type, count, p1, p2 = struct.unpack_from(">HHHHII", self.buffer, 0)
        header = 16
        if size == 0xFFFF:
            if len(self.buffer) < 24:
                return None
            size, count = struct.unpack_from(">II", self.buffer, 16)
            header = 24
        if len(self.buffer) < header + size:
            return None
        message = Message(command, data_type, count, p1, p2, self.buffer[header:header + size])
        self.buffer = self.buffer[header + size:]
        return message

    def receive(self, timeout):
        """The next message (kept ones first); TimeoutError after `timeout` seconds, Closed when the server closed."""
        if self.kept:
            return self.kept.pop(0)
        deadline = time.monotonic() + timeout
        while True:
            message = self._frame()
            if message is not None:
                return message
            self._fill(deadline)

    def expect(self, predicate, timeout=20.0, what="the awaited message"):
        """The first message matching `predicate`; the others received meanwhile are kept. AssertionError after
        `timeout` seconds."""
        for i, message in enumerate(self.kept):
            if predicate(message):
                return self.kept.pop(i)
        passed = []
        deadline = time.monotonic() + timeout
        try:
            while True:
                message = self._frame()
                if message is None:
                    try:
                        self._fill(deadline)
                    except TimeoutError:
                        raise AssertionError(f"timed out after {timeout} s waiting for {what}; received "
                                             f"meanwhile: {passed[:10]}") from None
                    continue
                if predicate(message):
                    return message
                passed.append(message)
        finally:
            self.kept.extend(passed)

    def closed_within(self, timeout):
        """True once the server closes the circuit within `timeout` seconds (whatever it sends before)."""
        deadline = time.monotonic() + timeout
        self.kept.clear()
        while True:
            try:
                self._fill(deadline)
            except Closed:
                return True
            except TimeoutError:
                return False
            except OSError:
                return True
            self.buffer = b""

    def create_channel(self, name, timeout=20.0):
        """Creates a channel: a dict with cid, sid, type, count, rights; or AssertionError when the server fails
        it."""
        cid = self.new_id()
        self.send(CREATE_CHAN, 0, 0, cid, MINOR_VERSION, text_payload(name))
        rights = self.expect(lambda m: m.command == ACCESS_RIGHTS and m.p1 == cid or
                             m.command == CREATE_CH_FAIL and m.p1 == cid, timeout, f"the rights of {name}")
        if rights.command == CREATE_CH_FAIL:
            raise AssertionError(f"the server failed the channel {name}")
        created = self.expect(lambda m: m.command == CREATE_CHAN and m.p1 == cid, timeout, f"the channel {name}")
        return {"name": name, "cid": cid, "sid": created.p2, "type": created.data_type, "count": created.count,
                "rights": rights.p2}

    def create_fails(self, name, timeout=20.0):
        """True when the server answers a CREATE_CHAN of `name` with CREATE_CH_FAIL."""
        cid = self.new_id()
        self.send(CREATE_CHAN, 0, 0, cid, MINOR_VERSION, text_payload(name))
        answer = self.expect(lambda m: m.p1 == cid and m.command in (ACCESS_RIGHTS, CREATE_CH_FAIL), timeout,
                             f"the answer to creating {name}")
        return answer.command == CREATE_CH_FAIL

    def read(self, sid, data_type, count=0, timeout=20.0):
        """READ_NOTIFY: the reply (a Message; p1 holds the ECA status)."""
        ioid = self.new_id()
        self.send(READ_NOTIFY, data_type, count, sid, ioid)
        return self.expect(lambda m: m.command in (READ_NOTIFY, ERROR) and
                           (m.p2 == ioid if m.command == READ_NOTIFY else m.failed_header().p2 == ioid),
                           timeout, f"the answer to reading sid {sid} as type {data_type}")

    def read_value(self, sid, data_type, count=0, timeout=20.0):
        reply = self.read(sid, data_type, count, timeout)
        assert reply.command == READ_NOTIFY and reply.p1 == ECA_NORMAL, f"read failed: {reply} {reply.text()}"
        return decode(data_type, reply.count, reply.payload)

    def write_notify(self, channel, base, values, timeout=20.0):
        """WRITE_NOTIFY of plain `values`: the reply (p1 the ECA status) and the ERROR that came with it, if any,
        received within a short while after the reply."""
        ioid = self.new_id()
        self.send(WRITE_NOTIFY, base, len(values), channel["sid"], ioid, encode_values(base, values))
        return self.expect(lambda m: m.command == WRITE_NOTIFY and m.p2 == ioid, timeout,
                           f"the answer to writing {channel['name']}")

    def write(self, channel, base, values):
        """WRITE (no answer unless it fails)."""
        self.send(WRITE, base, len(values), channel["sid"], channel["cid"], encode_values(base, values))

    def echo(self, timeout=20.0):
        """ECHO and its answer: proves that everything sent before was read by the server."""
        self.send(ECHO)
        self.expect(lambda m: m.command == ECHO, timeout, "the ECHO's answer")

    def subscribe(self, channel, data_type, count=0, mask=DBE_VALUE | DBE_ALARM):
        """EVENT_ADD: the subscription id."""
        subscription = self.new_id()
        self.send(EVENT_ADD, data_type, count, channel["sid"], subscription,
                  struct.pack(">fffHxx", 0, 0, 0, mask))
        return subscription

    def update(self, subscription, timeout=20.0):
        """The next update of `subscription`."""
        return self.expect(lambda m: m.command == EVENT_ADD and m.p2 == subscription, timeout,
                           f"an update of subscription {subscription}")

    def drain(self):
        """Forgets the messages kept and received so far."""
        self.kept.clear()


def search(port, names, host="127.0.0.1", timeout=5.0, reply_flag=DONT_REPLY, sock=None):
    """One UDP search datagram for `names`: the TCP ports the answers name, by name (absent: no answer)."""
    own = sock is None
    if own:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        cids = {}
        datagram = encode(VERSION, 1, MINOR_VERSION, 7, 0)
        for i, name in enumerate(names):
            cid = 1000 + i
            cids[cid] = name
            datagram += encode(SEARCH, reply_flag, MINOR_VERSION, cid, cid, text_payload(name))
        sock.sendto(datagram, (host, port))
        found = {}
        deadline = time.monotonic() + timeout
        while len(found) < len(names):
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                break
            sock.settimeout(remaining)
            try:
                data, _ = sock.recvfrom(65536)
            except socket.timeout:
                break
            at = 0
            while at + 16 <= len(data):
                command, size, data_type, count, p1, p2 = struct.unpack_from(">HHHHII", data, at)
                if command == SEARCH and p2 in cids:
                    found[cids[p2]] = data_type
                elif command == NOT_FOUND and p2 in cids:
                    found[cids[p2]] = None
                at += 16 + size
        return found
    finally:
        if own:
            sock.close()
