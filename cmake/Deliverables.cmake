# The deliverables: module name and the format version it serves, for each
# processor. The server builds those of its target; the Windows installer
# packs both processors' and writes their registry values.
set(PLYX_DELIVERABLES_X64 peek64_plyx6 6 peek64_plyx3 3 peek64_plyx4 4)
set(PLYX_DELIVERABLES_X86 peek32_plyx6 6 peek32_plyx5 5 peek32_plyx3 3)
# Natively there is one module per format version.
set(PLYX_DELIVERABLES_NATIVE peek_plyx3 3 peek_plyx4 4 peek_plyx5 5 peek_plyx6 6)
