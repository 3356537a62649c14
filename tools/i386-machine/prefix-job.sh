#!/bin/bash
# A job for boot.sh, run in the guest once while make.sh makes the machine:
# the Wine prefix every later boot copies. It must be made there: one made on
# the host has an empty syswow64.
export WINEPREFIX=/root/pfx32 WINEDLLPATH=/opt/wine32pe WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p /root/pfx32 && wine wineboot --init && wineserver -w && test -f /root/pfx32/system.reg
