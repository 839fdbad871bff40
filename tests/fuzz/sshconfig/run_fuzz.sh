#!/usr/bin/env bash
# Builds the ~/.ssh/config reader fuzz target with clang (libFuzzer +
# AddressSanitizer + UBSan) and runs it for a while. CTest runs it briefly;
# by hand:
#   KESTRUN_FUZZ_SECONDS=600 tests/fuzz/sshconfig/run_fuzz.sh SRC_DIR WORK_DIR QT_INCLUDE_DIRS QT_CORE_LIB
source "$(dirname "$0")/../fuzz_lib.sh"

fuzz_build fuzz_ssh_config \
    "$src/tests/fuzz/sshconfig/fuzz_ssh_config.cpp" \
    "$src/src/core/ssh_config.cpp"

# Seeds: configurations as people write them, and name-then-patterns
# inputs for the matcher (the first line is also read as a config line).
seed blocks 'Host web db\n HostName 127.0.0.5\n User deploy\n Port 2222\nHost *\n IdentityFile ~/.ssh/id_%%r@%%h\n ProxyJump none\n'
seed negation 'Host app1 app2 app3\nHost app* !app2\n User web\nHost node? NODE2\n Port=2201\n'
seed quoting 'host "q"\n  HOSTNAME = "q.example.invalid"\n  IdentityFile "~/my keys/id one"\n# comment\nMatch exec "true"\n User m\n'
seed include 'Include conf.d/*.conf loop missing\nHost outer incb inca\n Include loop\n Port 2100\n'
seed stars 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab\na*a*a*a*a*a*a*a*a*b *?*?* ?a* !*b'
# Found by this target: a quoted empty name was imported as a host.
seed empty-name 'host ""qH \n OSTNAME = "q.exity"\nHost "" real\n HostName ""\n'
seed commas 'db.prod\nweb,db.*,!*.test *.PROD'

fuzz_run fuzz_ssh_config 20
