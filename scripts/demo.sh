#!/usr/bin/env bash
# Shows velorix_mail at work: installs what is missing, builds, starts a
# loopback SMTP server that prints what it receives, sends one sample
# message with an attachment through build/velorix_mail, shows what arrived
# and stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
VX_SKIP_WINDOWS=1 VX_SKIP_SANITIZE=1 scripts/build.sh >/dev/null

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The server: plain SMTP on 127.0.0.1, no AUTH offered (a login would travel
# in the clear). It writes its port to a file, then each message to stdout.
cat >"$work/server.py" <<'PY'
import asyncio, email, email.policy, sys
from aiosmtpd.smtp import SMTP

class Printer:
    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        print("=== received: MAIL FROM", envelope.mail_from, "RCPT TO", ", ".join(envelope.rcpt_tos))
        print(envelope.original_content.decode("ascii", "replace").replace("\r\n", "\n"))
        print("=== decoded: Subject:", msg["Subject"], "| From:", msg["From"], "| To:", msg["To"])
        for part in msg.iter_attachments():
            print("=== attachment:", part.get_filename(), part.get_content_type(),
                  len(part.get_payload(decode=True)), "bytes")
        sys.stdout.flush()
        return "250 2.0.0 Accepted"

async def main():
    loop = asyncio.get_running_loop()
    srv = await loop.create_server(lambda: SMTP(Printer(), hostname="demo.local"), "127.0.0.1", 0)
    with open(sys.argv[1], "w") as f:
        f.write(str(srv.sockets[0].getsockname()[1]))
    await srv.serve_forever()

asyncio.run(main())
PY
/usr/bin/python3 "$work/server.py" "$work/port" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

printf 'Factura de diciembre\n' >"$work/factura_diciembre.txt"

echo "--- sending through build/velorix_mail to 127.0.0.1:$port"
# The 21 arguments: CC, BCC, body switch, variant switch, sender name A,
# sender address, To, subject, text body, inquiry address, HTML body,
# attachment, report switch, window switch, server, port, SSL value,
# password, sender name B, marker prefix, marker suffix.
env -u DISPLAY build/velorix_mail \
  "copia.contable@example.net" "" "" "" "Velorix Facturación" "facturas@example.com" \
  "Cliente Ejemplo <cliente@example.org>" "Su factura de diciembre" \
  "Estimado cliente, adjuntamos su factura." "consultas@example.com" "" \
  "$work/factura_diciembre.txt" "S" "" "127.0.0.1" "$port" "0" "demo-password" \
  "Velorix" "" ""
sleep 0.5
echo "--- what the server received"
cat "$work/server.log"
grep -q "=== received" "$work/server.log"
