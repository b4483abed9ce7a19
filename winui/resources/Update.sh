#!/bin/sh
# The program's updater, run by the program beside which it lies:
#   Update.sh -Mode Check|Install -AppFolder DIR -ResultFile FILE -ParentPid PID
# Check   writes {"Available":bool,"Version","DisplayVersion"} or {"Error"}.
# Install downloads the package, checks it and unpacks it beside the running
#         version, starts the step that applies it once the program has
#         ended, and writes {"Ready":true,...}; a refusal before that step is
#         {"ApplySpawnAttempted":false,"Error":"..."}.
# Apply   (started by Install, in a session of its own) waits for ParentPid to
#         end, points the "current" link at the new version and starts it.
#
# Only an installation laid out as ROOT/versions/<Version>/ with ROOT/current
# a link to it is updated; any other layout reports no update. The manifest
# is trusted only with a valid Ed25519 signature by the key whose public half
# is update-key.pem beside the program, and the package only when its SHA-256
# is the manifest's.
set -u
umask 022
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

usage='kullanım: Update.sh -Mode Check|Install -AppFolder KLASÖR -ResultFile DOSYA -ParentPid PID
Programın güncelleyicisi; program kendi yanındakini çalıştırır. Check yeni sürüm olup olmadığını,
Install sürümü indirip kurduğunu DOSYA'"'"'ya JSON olarak yazar.'
# A wrong command line says why on standard error; the program reads only
# the result file.
wrong() {
  printf 'Update.sh: %s\n%s\n' "$1" "$usage" >&2
  exit 2
}

mode='' app='' result='' parent='' target=''
while [ $# -gt 0 ]; do
  case "$1" in
    --help | -h)
      printf '%s\n' "$usage"
      exit 0
      ;;
    -Mode | -AppFolder | -ResultFile | -ParentPid | -Target)
      [ $# -gt 1 ] || wrong "$1 için değer eksik"
      ;;
    *) wrong "bilinmeyen seçenek: $1" ;;
  esac
  case "$1" in
    -Mode) mode=$2 ;;
    -AppFolder) app=$2 ;;
    -ResultFile) result=$2 ;;
    -ParentPid) parent=$2 ;;
    -Target) target=$2 ;;
  esac
  shift 2
done
case "$parent" in '' | *[!0-9]*) wrong "-ParentPid bir süreç numarası olmalı" ;; esac

version_pattern='^[0-9]{1,9}(\.[0-9]{1,9}){0,3}$'

# The result file is written whole, then renamed into place.
answer() {
  [ -n "$result" ] || return 0
  printf '%s\n' "$1" > "$result.part" && mv -f "$result.part" "$result"
}
refuse() {
  if [ "$mode" = Install ]; then
    answer "$(jq -cn --arg e "$1" '{ApplySpawnAttempted:false,Error:$e}')"
  else
    answer "$(jq -cn --arg e "$1" '{Error:$e}')"
  fi
  exit 0
}

# True while the process lives (a zombie has ended).
alive() {
  [ -r "/proc/$1/stat" ] || return 1
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ]
}

# Version A is above version B.
above() {
  [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]
}

if [ "$mode" = Apply ]; then
  root=$(cd "$app/../.." && pwd -P) || exit 1
  printf '%s' "$target" | grep -Eq "$version_pattern" || exit 1
  [ -d "$root/versions/$target" ] || exit 1
  # The program closes itself once the install is ready; give it ten minutes.
  waited=0
  while alive "$parent" && [ "$waited" -lt 3000 ]; do
    sleep 0.2
    waited=$((waited + 1))
  done
  alive "$parent" && exit 1
  ln -sfn "versions/$target" "$root/current.new" && mv -T "$root/current.new" "$root/current" || exit 1
  cd "$root/current" && exec setsid ./Halvio < /dev/null > /dev/null 2>&1
  exit 1
fi

[ "$mode" = Install ] || mode=Check
[ -n "$app" ] && [ -n "$result" ] || wrong "-AppFolder ve -ResultFile gerekli"

# The layout: ROOT/versions/<Version> with ROOT/current pointing at it.
app=$(cd "$app" 2>/dev/null && pwd -P) || refuse "Uygulama klasörü bulunamadı."
root=$(cd "$app/../.." && pwd -P)
layout=no
if [ "$(basename "$(dirname "$app")")" = versions ] && [ -L "$root/current" ] &&
  [ "$(cd "$root/current" 2>/dev/null && pwd -P)" = "$app" ]; then
  layout=yes
fi
installed=$(jq -r '.Version // empty' "$app/version.json" 2>/dev/null)
if [ "$layout" = no ] || ! printf '%s' "$installed" | grep -Eq "$version_pattern"; then
  if [ "$mode" = Install ]; then refuse "Bu kurulum otomatik olarak güncellenemiyor."; fi
  answer '{"Available":false}'
  exit 0
fi

# An install's stage folder is named after the process that made it and that
# process's start time; a run that was killed midway leaves its stage behind
# (up to the package's size), and the next run removes it. A folder that does
# not name its maker is removed once it is older than any run can be.
started() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }
for stage in "$root"/.update.*; do
  [ -d "$stage" ] && [ ! -L "$stage" ] || continue
  maker=${stage##*/.update.}
  maker=${maker%%.*}
  case "$maker" in
    [0-9]*-[0-9]*)
      case "$maker" in *[!0-9-]*) ;; *)
        [ "$(started "${maker%%-*}")" = "${maker#*-}" ] && alive "${maker%%-*}" && continue ;;
      esac
      ;;
    *) [ -n "$(find "$stage" -maxdepth 0 -mmin +10)" ] || continue ;;
  esac
  rm -rf "$stage"
done

# Where the updates are: the cloud configuration the core library reads.
config=${HALVIO_CLOUD_CONFIG:-$app/cloud.json}
host=$(jq -r '.hosts.functions // empty' "$config" 2>/dev/null)
host=${host%/functions}
ca=$(jq -r '.caFile // empty' "$config" 2>/dev/null)
# A relative CA file lies beside the configuration, as the core reads it.
case "$ca" in '' | /*) ;; *) ca=$(dirname "$config")/$ca ;; esac
[ -n "$host" ] || refuse "Güncelleme sunucusu ayarlanmamış."
base="https://$host/updates"
set -- --fail --silent --show-error --proto =https --max-redirs 0
[ -n "$ca" ] && set -- "$@" --cacert "$ca"

work=$(mktemp -d "$root/.update.$$-$(started $$).XXXXXX") || refuse "Güncelleme için geçici klasör açılamadı."
trap 'rm -rf "$work"' EXIT

curl "$@" --max-time 40 --max-filesize 65536 -o "$work/manifest.json" "$base/manifest.json" 2> /dev/null &&
  curl "$@" --max-time 40 --max-filesize 4096 -o "$work/manifest.json.sig" "$base/manifest.json.sig" 2> /dev/null ||
  refuse "Güncelleme sunucusuna ulaşılamadı."
[ -f "$app/update-key.pem" ] || refuse "Güncelleme anahtarı bulunamadı."
openssl pkeyutl -verify -pubin -inkey "$app/update-key.pem" -rawin -in "$work/manifest.json" \
  -sigfile "$work/manifest.json.sig" > /dev/null 2>&1 || refuse "Güncelleme imzası doğrulanamadı."

version=$(jq -r '.Version // empty' "$work/manifest.json")
display=$(jq -r '.DisplayVersion // empty' "$work/manifest.json")
package=$(jq -r '.Package // empty' "$work/manifest.json")
digest=$(jq -r '.Sha256 // empty' "$work/manifest.json")
printf '%s' "$version" | grep -Eq "$version_pattern" || refuse "Güncelleme bilgisi geçersiz."
printf '%s' "$package" | grep -Eq '^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$' || refuse "Güncelleme bilgisi geçersiz."
printf '%s' "$digest" | grep -Eq '^[0-9a-f]{64}$' || refuse "Güncelleme bilgisi geçersiz."

if ! above "$version" "$installed"; then
  [ "$mode" = Install ] && refuse "Yüklenecek yeni sürüm yok."
  answer '{"Available":false}'
  exit 0
fi
if [ "$mode" = Check ]; then
  answer "$(jq -cn --arg v "$version" --arg d "${display:-$version}" '{Available:true,Version:$v,DisplayVersion:$d}')"
  exit 0
fi

curl "$@" --max-time 150 --max-filesize 1073741824 -o "$work/package" "$base/$package" 2> /dev/null ||
  refuse "Güncelleme paketi indirilemedi."
[ "$(sha256sum "$work/package" | cut -d' ' -f1)" = "$digest" ] || refuse "Güncelleme paketi doğrulanamadı."
# Only regular files, folders and links are unpacked, and every member must
# stay inside the version's folder: no absolute name, no ".." step in a name,
# and no link whose target, followed from where the link lands through the
# links before it, leads out of the folder (a link inside a folder that is
# itself a link counts from where that link leads). Names are listed
# C-quoted, so that no name can pass for another line.
tar -tvzf "$work/package" --quoting-style=c --numeric-owner > "$work/members" 2> /dev/null ||
  refuse "Güncelleme paketi açılamadı."
awk '
  BEGIN { OUT = "\001" }
  # The first C-quoted string of s from position i: its text (still escaped,
  # which leaves "/" and "." as they are) in q, the rest of the line in rest.
  function quoted(s, i,   j, c) {
    q = ""
    for (j = i + 1; j <= length(s); j++) {
      c = substr(s, j, 1)
      if (c == "\\") { q = q c substr(s, j + 1, 1); j++; continue }
      if (c == "\"") { rest = substr(s, j + 1); return 1 }
      q = q c
    }
    return 0
  }
  # Where path leads when followed from the folder `from` (a place inside the
  # version folder, "" for the folder itself) through the symbolic links of
  # the members before it: that place, or OUT when it climbs out of the
  # folder or goes round in links.
  function resolve(path, from,   cur, pending, k, step, place, hops) {
    cur = from
    pending = path
    while (pending != "") {
      k = index(pending, "/")
      if (k) { step = substr(pending, 1, k - 1); pending = substr(pending, k + 1) }
      else { step = pending; pending = "" }
      if (step == "" || step == ".") continue
      if (step == "..") {
        if (cur == "") return OUT
        sub(/\/?[^\/]*$/, "", cur)
        continue
      }
      place = cur == "" ? step : cur "/" step
      if (place in links) {
        if (++hops > 40 || links[place] ~ /^\//) return OUT
        pending = pending == "" ? links[place] : links[place] "/" pending
        continue
      }
      cur = place
    }
    return cur
  }
  # The folder a member named path lands in, and its last step in `last`.
  function parentOf(path,   parent) {
    sub(/\/+$/, "", path)
    last = path
    sub(/^.*\//, "", last)
    parent = path
    if (!sub(/\/[^\/]*$/, "", parent)) parent = ""
    return resolve(parent, "")
  }
  function unsafe(path) { return path ~ /^\// || ("/" path "/") ~ /\/\.\.\// }
  {
    type = substr($0, 1, 1)
    if (type != "-" && type != "d" && type != "l" && type != "h") { bad = 3; exit }
    start = index($0, "\"")
    if (start == 0 || !quoted($0, start)) { bad = 1; exit }
    name = q
    if (unsafe(name)) { bad = 1; exit }
    folder = parentOf(name)
    if (folder == OUT) { bad = 1; exit }
    if (type == "l" || type == "h") {
      if (rest ~ /^ -> "/) target = substr(rest, 5)
      else if (rest ~ /^ link to "/) target = substr(rest, 10)
      else { bad = 1; exit }
      if (!quoted(target, 1)) { bad = 1; exit }
      target = q
      if (target ~ /^\//) { bad = 1; exit }
      if (type == "h") {
        # A hard link names another member, from the top of the package.
        if (unsafe(target) || parentOf(target) == OUT) { bad = 1; exit }
      } else {
        if (last == "" || last == "." || resolve(target, folder) == OUT) { bad = 1; exit }
        links[folder == "" ? last : folder "/" last] = target
      }
    }
  }
  END { exit bad }
' "$work/members"
case $? in
  0) ;;
  3) refuse "Güncelleme paketinde dosya, klasör ya da bağlantı olmayan bir öğe var." ;;
  *) refuse "Güncelleme paketinde klasörünün dışını gösteren bir öğe var." ;;
esac
mkdir "$work/unpacked" && tar -xzf "$work/package" -C "$work/unpacked" --no-same-owner > /dev/null 2>&1 ||
  refuse "Güncelleme paketi açılamadı."
[ -f "$work/unpacked/Halvio" ] || refuse "Güncelleme paketi eksik."
rm -rf "$root/versions/$version" && mv -T "$work/unpacked" "$root/versions/$version" ||
  refuse "Güncelleme kurulamadı."

setsid -f /bin/sh "$0" -Mode Apply -AppFolder "$app" -Target "$version" -ParentPid "$parent" \
  < /dev/null > /dev/null 2>&1
spawned=$?
if [ "$spawned" -ne 0 ]; then
  answer "$(jq -cn --arg v "$version" '{Ready:false,ApplySpawnAttempted:true,Error:"Güncelleme uygulanamadı.",Version:$v}')"
  exit 0
fi
answer "$(jq -cn --arg v "$version" '{Ready:true,ApplySpawnAttempted:true,Version:$v}')"
