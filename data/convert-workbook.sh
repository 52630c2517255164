#!/bin/sh
# Converts a spreadsheet to .xls with a headless office on a throwaway profile.
# usage: convert-workbook.sh SOURCE OUTPUT
set -eu
source=$1
output=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to 'xls:MS Excel 97' --outdir "$work/out" "$source" >/dev/null 2>&1 </dev/null
converted="$work/out/$(basename "${source%.*}").xls"
[ -s "$converted" ] || { echo "convert-workbook: the office wrote no $converted" >&2; exit 1; }
mv "$converted" "$output"
