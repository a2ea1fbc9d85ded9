#!/usr/bin/env bash
# A maintainer can sign the release, and anyone can still check it: with a
# throwaway CA and code-signing certificate, scripts/release.sh signs
# lister.exe; the signature verifies against that CA; stripping it gives
# back the unsigned image byte for byte, the one BUILDINFO names; and the
# signed program lists a folder under Wine.
#   signing.sh SOURCE_DIR WINE PREFIX   (checks the commit checked out there)
set -euo pipefail
source=$1
wine=$2
prefix=$3
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

keys="$work/keys"
mkdir -p "$keys"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=lister test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$keys/ca.key" -out "$keys/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=lister test signer" \
  -keyout "$keys/signer.key" -out "$keys/signer.csr" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >"$keys/signer.ext"
openssl x509 -req -days 1 -in "$keys/signer.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" -CAcreateserial \
  -extfile "$keys/signer.ext" -out "$keys/signer.pem" 2>/dev/null
head -c 24 /dev/urandom | base64 >"$keys/password"
openssl pkcs12 -export -inkey "$keys/signer.key" -in "$keys/signer.pem" -certfile "$keys/ca.pem" \
  -passout "file:$keys/password" -out "$keys/signer.p12"

clone="$work/lister"
git clone -q "$source" "$clone"
(cd "$clone" && scripts/release.sh --pkcs12 "$keys/signer.p12" --password-file "$keys/password" >/dev/null)
(cd "$clone/dist" && sha256sum --quiet -c SHA256SUMS)

mkdir -p "$work/Trip"
zip=$(ls "$clone"/dist/lister-*-windows-x86.zip)
python3 -c 'import sys, zipfile; open(sys.argv[2], "wb").write(zipfile.ZipFile(sys.argv[1]).read("lister.exe"))' \
  "$zip" "$work/Trip/lister.exe"
osslsigncode verify -CAfile "$keys/ca.pem" -in "$work/Trip/lister.exe" >/dev/null
osslsigncode remove-signature -in "$work/Trip/lister.exe" -out "$work/stripped.exe" >/dev/null
cmp "$work/stripped.exe" "$clone/build/release/app/lister.exe"
grep -q "^sha256 lister.exe $(sha256sum "$work/stripped.exe" | cut -d' ' -f1) " "$clone/dist/BUILDINFO"

: >"$work/Trip/a.jpg"
(cd "$work/Trip" && "$here/cmake/wine-run.sh" "$wine" "$prefix" "$work/Trip/lister.exe")
printf '1. a.jpg\r\n' | cmp - "$work/Trip/Trip.txt"
echo "signed, verified, stripped to the unsigned image, and run: $(basename "$zip")"
