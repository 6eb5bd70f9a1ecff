"""Uploads a file through /upload_chunk in 2 MiB chunks over one keep-alive connection, as the
phone page does, and prints the seconds it took."""
import http.client
import json
import os
import socket
import sys
import time

host, port, key, path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
CHUNK = 2 * 1024 * 1024
size = os.path.getsize(path)
count = max(1, (size + CHUNK - 1) // CHUNK)
boundary = "----NuboBenchBoundary"
upload_id = "%d_bench0001" % int(time.time() * 1000)
conn = http.client.HTTPConnection(host, port, timeout=120)
conn.connect()
# As browsers do: the end of a body must not wait for the server's delayed acknowledgement.
conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
start = time.monotonic()
with open(path, "rb") as f:
    for i in range(count):
        data = f.read(CHUNK)
        meta = json.dumps({"upload_id": upload_id, "chunk_index": i, "total_chunks": count,
                           "file_name": os.path.basename(path), "total_size": size,
                           "sender_id": "bench", "sender_name": "bench",
                           "content_type": "application/octet-stream"})
        body = b"".join([
            b"--" + boundary.encode() + b"\r\n",
            b'Content-Disposition: form-data; name="metadata"\r\n',
            b"Content-Type: application/json\r\n\r\n", meta.encode(), b"\r\n",
            b"--" + boundary.encode() + b"\r\n",
            b'Content-Disposition: form-data; name="data"; filename="chunk.bin"\r\n',
            b"Content-Type: application/octet-stream\r\n\r\n", data, b"\r\n",
            b"--" + boundary.encode() + b"--\r\n"])
        conn.request("POST", "/upload_chunk?key=" + key, body,
                     {"Content-Type": "multipart/form-data; boundary=" + boundary})
        answer = conn.getresponse()
        text = answer.read().decode()
        if answer.status != 200:
            sys.exit("chunk %d: %d %s" % (i, answer.status, text))
print("%.3f" % (time.monotonic() - start))
