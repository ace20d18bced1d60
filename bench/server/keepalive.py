#!/usr/bin/env python3
"""Asks /api/state N times over one kept-alive connection and fails on any other answer than 200.

    bench/server/keepalive.py PAGE_ADDRESS N
"""
import http.client
import sys
import urllib.parse

address = urllib.parse.urlsplit(sys.argv[1])
token = urllib.parse.parse_qs(address.query)["t"][0]
connection = http.client.HTTPConnection(address.hostname, address.port, timeout=10)
for _ in range(int(sys.argv[2])):
    connection.request("GET", "/api/state", headers={"X-Push-Token": token})
    answer = connection.getresponse()
    answer.read()
    if answer.status != 200:
        sys.exit(f"/api/state answered {answer.status}")
connection.close()
