#!/usr/bin/python3
"""A PostgreSQL server stand-in on loopback for the stall benchmarks: it speaks just enough of
protocol 3.0 (no TLS, no password) to answer what Quarrow asks when it lists tables and opens
one, simple or pipelined (Parse ... Sync), with results no real server gives: as many tables as
asked, rows of 65 535 columns.

    wide_pg_server.py TABLES COLUMNS [ROWS]     prints its port, serves until stdin closes

With ROWS, a table's rows are ROWS alike rows, but that the fourth from the end holds a wide
value in its second column.
"""
import socket
import struct
import sys
import threading


def message(kind, payload=b""):
    return kind + struct.pack("!i", len(payload) + 4) + payload


def row_description(names):
    fields = b"".join(n.encode() + b"\0" + struct.pack("!ihihih", 0, 0, 25, -1, -1, 0) for n in names)
    return message(b"T", struct.pack("!H", len(names)) + fields)


def data_row(values):
    cells = b"".join(struct.pack("!i", len(v)) + v for v in (v.encode() for v in values))
    return message(b"D", struct.pack("!H", len(values)) + cells)


def done(tag):
    return message(b"C", tag.encode() + b"\0") + message(b"Z", b"I")


def answer(sql, tables, columns, rows):
    """The answer as a list of pieces, each sent as it is."""
    if "information_schema.tables" in sql:
        listed = b"".join(data_row(["bench", "table_%06d" % i]) for i in range(tables))
        return [row_description(["table_schema", "table_name"]) + listed + done("SELECT %d" % tables)]
    if sql.lstrip().upper().startswith("SELECT COUNT(*)"):
        return [row_description(["count"]) + data_row([str(rows)]) + done("SELECT 1")]
    if sql.lstrip().upper().startswith("SELECT"):
        names = ["c%d" % i for i in range(1, columns + 1)]
        values = ["v%d" % i for i in range(1, columns + 1)]
        plain = data_row(values)
        wide = data_row(values[:1] + ["a note about the weather, far down the rows"] + values[2:])
        pieces = [row_description(names)]
        pieces += [wide if r == rows - 4 else plain for r in range(rows)]
        return pieces + [done("SELECT %d" % rows)]
    return [done("SET")]


def read(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise ConnectionError
        data += chunk
    return data


def serve(conn, tables, columns, rows):
    try:
        while True:
            length, code = struct.unpack("!ii", read(conn, 8))
            read(conn, length - 8)
            if code in (80877103, 80877104):  # TLS or GSS encryption asked: refused
                conn.sendall(b"N")
                continue
            if code == 80877102:  # a cancel request
                return
            break
        params = b"".join(message(b"S", k + b"\0" + v + b"\0") for k, v in (
            (b"server_version", b"15.0"), (b"server_encoding", b"UTF8"), (b"client_encoding", b"UTF8"),
            (b"DateStyle", b"ISO, MDY"), (b"integer_datetimes", b"on"), (b"standard_conforming_strings", b"on"),
            (b"TimeZone", b"UTC")))
        conn.sendall(message(b"R", struct.pack("!i", 0)) + params + message(b"K", struct.pack("!ii", 1, 1))
                     + message(b"Z", b"I"))
        parsed = None  # a pipelined statement's text, answered at its Sync
        while True:
            kind = read(conn, 1)
            length = struct.unpack("!i", read(conn, 4))[0]
            body = read(conn, length - 4)
            if kind == b"X":
                return
            if kind == b"Q":
                statement = body.rstrip(b"\0")
            elif kind == b"P":
                parsed = body.split(b"\0", 2)[1]  # after the statement's name
                continue
            elif kind == b"S" and parsed is not None:
                # Parse and Bind complete, then what a simple query gets (Describe and Execute
                # are taken as asked).
                conn.sendall(message(b"1") + message(b"2"))
                statement, parsed = parsed, None
            else:
                continue
            for piece in answer(statement.decode(), tables, columns, rows):
                conn.sendall(piece)
    except (ConnectionError, OSError):
        pass
    finally:
        conn.close()


def main():
    tables, columns = int(sys.argv[1]), int(sys.argv[2])
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn, tables, columns, rows), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


main()
