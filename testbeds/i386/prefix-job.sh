#!/bin/bash
# A job for boot.sh, run in the guest once while make.sh makes the machine:
# the Wine prefix every later boot copies. It must be made there: one made on
# the host has an empty syswow64. It is made in the guest's memory and then
# copied into the tree: made in place over the 9p root, wineboot fails
# ("could not load kernel32.dll").
export WINEPREFIX=/tmp/pfx32 WINEDLLPATH=/opt/wine32pe WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf /root/pfx32 &&
  wine wineboot --init && wineserver -w && test -f /tmp/pfx32/system.reg &&
  cp -a /tmp/pfx32 /root/pfx32
