#!/usr/bin/env bash
# Prepares a demo installation: a working directory with conf/, static/ and a
# sample movie in the storage directory of the application "vod". Existing
# files are kept, so an operator's changes survive a second run; only the
# console (static/ pages and conf/text_*.json) is installed afresh from
# console/, so the demo always shows the console of this source tree.
set -euo pipefail
dir=${1:?usage: make_demo.sh DIR}
mkdir -p "$dir/conf/vod" "$dir/media" "$dir/static"
"$(dirname "$0")/install_console.sh" "$dir"
cd "$dir"

write_once() {  # write_once PATH: stdin becomes PATH's content unless PATH exists
  if [ -e "$1" ]; then cat > /dev/null; else cat > "$1"; fi
}

write_once conf/server.json <<'JSON'
{
  "server": {
    "hls": {
      "ip_addr": "127.0.0.1",
      "port": 8080
    },
    "web": {
      "ip_addr": "127.0.0.1",
      "port": 8081
    }
  }
}
JSON

app_json() {  # app_json CREATED: an application with the demo's settings
  cat <<JSON
{
  "created": "$1",
  "storage_dir": "media",
  "hls": {
    "segment_duration": 10000,
    "cross_domain": true,
    "cdn_origin": false,
    "version": 3
  },
  "security": {
    "ip_white_list": "",
    "ip_black_list": "",
    "token_protect": false,
    "shared_key": "",
    "callback_url": ""
  }
}
JSON
}

# The template for applications created through the console, and "vod".
app_json "" | write_once conf/application.json
app_json "$(date +%Y%m%d%H%M%S)" | write_once conf/vod/application.json

# The console's account: "admin" with a password drawn at first set-up. The
# file is the operator's from then on (scripts/hash-password makes a hash to
# keep there instead of the password).
if [ ! -e conf/admin.password ]; then
  password=$(/usr/bin/python3 -c 'import secrets; print(secrets.token_urlsafe(12))')
  (umask 077 && printf '# login name, then its passwords or crypt(3) hashes\nadmin %s\n' "$password" > conf/admin.password)
fi

if [ ! -s media/sample.mp4 ]; then
  echo "making the demo movie media/sample.mp4 (60 s, 640x360, H.264 + AAC) ..."
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=640x360:rate=25:duration=60" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=60" \
    -c:v libx264 -profile:v high -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p \
    -c:a aac -b:a 96k -ac 2 -movflags +faststart media/sample.mp4.part.mp4
  mv media/sample.mp4.part.mp4 media/sample.mp4
fi

# The addresses as configured, in case conf/server.json was edited.
read -r hls web < <(/usr/bin/python3 -c '
import json
s = json.load(open("conf/server.json"))["server"]
print("%s:%d %s:%d" % (s["hls"]["ip_addr"], s["hls"]["port"], s["web"]["ip_addr"], s["web"]["port"]))')
# The password as the file holds it, so a later `make run` shows it again;
# one the operator replaced by a hash is not shown.
login=$(awk '$1 == "admin" && NF > 1 { print $2; exit }' conf/admin.password)
case "$login" in
  '') login="(no admin line in conf/admin.password)" ;;
  \$*) login="admin / (a hashed password, as set in conf/admin.password)" ;;
  *) login="admin / $login" ;;
esac
scheme=http
if [ -e conf/web.crt ] || [ -e conf/web.key ]; then scheme=https; fi

echo
echo "demo ready in $dir"
echo "playback URL: http://$hls/vod/sample.mp4/playlist.m3u8"
echo "web manager:  $scheme://$web/"
echo "console login: $login"
echo
