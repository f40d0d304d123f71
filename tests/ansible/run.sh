#!/usr/bin/env bash
# The plinvar.fleet collection end to end: ansible-playbook on this machine (connection
# local) drives plinvar-cli through the collection's modules against plinvar-devsim devices
# on 127.0.10.x, at the protocol's own ports and waits (each device restarts in 0.2 s).
#
#   run.sh REPO PLINVAR_CLI PLINVAR_DEVSIM PROJECT_VERSION
#
# Checks: check mode writes nothing and foresees the change; a run upgrades; a rerun changes
# nothing; a failing device fails the task with its reason, and so does a list line that gave
# no device, in both modules; the credentials appear neither in
# any output (at -vvv) nor on plinvar-cli's command line; a device that took the image is a
# change even when the run fails; plinvar-cli's warnings are Ansible's; each plinvar-cli
# stops with its module; SNMPv3 devices are read and upgraded through credentials_file (the
# file the AWX credential type renders) and a task's own snmpv3 user, a wrong passphrase is
# refused as such, and the temporary credentials file is gone; a retry, --diff and the devices
# never taken up; the example playbook runs the campaign role over two sites in waves and
# fetches the reports; a campaign of two models across two hosts with waves, a device of
# another maker and a window already closed, as the playbook sees it, and the modules' model
# options in check mode; the documentation of both modules and of the role renders, and
# documents every option each module takes. KEEP_WORK=1 keeps the
# outputs.
set -u
REPO=$(realpath "$1")
CLI=$(realpath "$2")
DEVSIM=$(realpath "$3")
PROJECT_VERSION=$4
COLLECTION=$REPO/ansible/ansible_collections/plinvar/fleet
HERE=$(cd "$(dirname "$0")" && pwd)

[ "$(id -u)" -eq 0 ] || { echo "needs root: devices on ports 69 and 161"; exit 77; }
for program in ansible-playbook ansible-doc; do
  command -v "$program" >/dev/null ||
    { echo "FAIL: $program is missing (Debian package ansible-core)"; exit 1; }
done

FAILURES=0
fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}

/usr/bin/python3 "$HERE/device_list_cases.py" "$REPO" || fail "device_list cases"
/usr/bin/python3 "$HERE/run_events_cases.py" "$REPO" || fail "run event cases"

WORK=$(mktemp -d /tmp/plinvar-ansible.XXXXXX)
sim=""
sim3=""
sim_models=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  [ -n "$sim3" ] && kill "$sim3" 2>/dev/null && wait "$sim3" 2>/dev/null
  [ -n "$sim_models" ] && kill "$sim_models" 2>/dev/null && wait "$sim_models" 2>/dev/null
  [ -n "${KEEP_WORK:-}" ] && echo "kept $WORK" || rm -rf "$WORK"
}
trap cleanup EXIT

# Ansible keeps everything of this run in WORK, and finds the collection in the repository.
export ANSIBLE_COLLECTIONS_PATH=$REPO/ansible ANSIBLE_COLLECTIONS_SCAN_SYS_PATH=false
export ANSIBLE_HOME=$WORK/ansible-home ANSIBLE_LOCAL_TEMP=$WORK/ansible-local
export ANSIBLE_REMOTE_TEMP=$WORK/ansible-remote ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCALHOST_WARNING=0
export ANSIBLE_CONFIG=$WORK/none.cfg
cd "$WORK" || exit 1

# Devices 0-2 are upgraded by the modules' plays, 3 fails in the middle of the data, 4-7
# serve the example playbook's three hosts.
{ printf 'PLINVAR IMAGE\nVERSION=2.0.0\n'; head -c 8192 /dev/urandom; } >firmware.bin
"$DEVSIM" --count 8 --first 127.0.10.20 --list devsim.dlst --store store \
  --restart-seconds 0.2 --fault 3:error-mid-data >devsim.log 2>&1 &
sim=$!
for _ in $(seq 100); do
  [ -s devsim.dlst ] && break
  sleep 0.1
done
[ -s devsim.dlst ] || { echo "FAIL: plinvar-devsim did not start"; cat devsim.log; exit 1; }
device_line() { grep "^127\.0\.10\.$((20 + $1)):" devsim.dlst; }
for n in 0 1 2; do device_line $n; done >good.dlst
device_line 3 >failing.dlst
# A good device and a line with a typo in its address, which gives no device.
{ device_line 0; echo '127.0.10.300:typo:public9:secret9'; } >skipped.dlst
{ device_line 3; device_line 7; } >failing-first.dlst
device_line 4 >north-a.dlst
device_line 5 >>north-a.dlst
device_line 6 >north-b.dlst
device_line 7 >south-a.dlst
chmod 600 ./*.dlst

# SNMPv3 devices 40-41 take the profile of the file AWX's credential type writes: its
# injector template rendered as AWX renders it, into a file of the job's user, mode 0600.
V3_AUTH=auth-$RANDOM-passphrase V3_PRIV=priv-$RANDOM-passphrase V3_UPLOAD=upload-$RANDOM
/usr/bin/python3 - "$COLLECTION/extensions/awx/plinvar_credentials.yml" awx-credentials.conf \
  "$V3_AUTH" "$V3_PRIV" "$V3_UPLOAD" <<'EOF' || fail "the AWX credential type did not render"
import os, sys, yaml
import jinja2.sandbox
kind = yaml.safe_load(open(sys.argv[1]))
values = dict((f['id'], f.get('default', '')) for f in kind['inputs']['fields'])
values.update(user='fleet-ops', auth_passphrase=sys.argv[3], privacy_passphrase=sys.argv[4],
              upload_password=sys.argv[5], community='')
environment = jinja2.sandbox.ImmutableSandboxedEnvironment(undefined=jinja2.StrictUndefined)
text = environment.from_string(kind['injectors']['file']['template.credentials']).render(values)
fd = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
os.write(fd, text.encode())
os.close(fd)
extra = environment.from_string(kind['injectors']['extra_vars']['plinvar_credentials_file'])
assert extra.render(tower=dict(filename=dict(credentials='X'))) == 'X'
EOF
"$DEVSIM" --count 2 --first 127.0.10.40 --list v3.dlst --store store --restart-seconds 0.2 \
  --credentials awx-credentials.conf >devsim-v3.log 2>&1 &
sim3=$!
for _ in $(seq 100); do
  [ -s v3.dlst ] && break
  sleep 0.1
done
[ -s v3.dlst ] || { echo "FAIL: plinvar-devsim (SNMPv3) did not start"; cat devsim-v3.log; exit 1; }

# plinvar-cli behind a wrapper that keeps each command line it was given; the example
# playbook finds it in PATH, the other plays name it with the module's cli option.
mkdir bin
cat >bin/plinvar-cli <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$WORK/argv.log"
exec "$CLI" "\$@"
EOF
chmod 755 bin/plinvar-cli
touch argv.log
export PATH=$WORK/bin:$PATH

/usr/bin/python3 - "$WORK" "$(sha256sum firmware.bin | cut -d' ' -f1)" "$V3_AUTH" "$V3_PRIV" \
  "$V3_UPLOAD" >vars.json <<'EOF'
import json, sys
work, sha = sys.argv[1], sys.argv[2]
v3_devices = [dict(address=line.split(':')[0], description='v3', profile='')
              for line in open(work + '/v3.dlst') if not line.startswith('#')]
devices = []
for line in open(work + '/good.dlst'):
    address, description, community, password = line.strip().split(':')
    devices.append(dict(address=address, description=description, community=community,
                        password=password))
print(json.dumps(dict(work=work, cli=work + '/bin/plinvar-cli', firmware=work + '/firmware.bin',
                      firmware_sha256=sha, good_devices=devices,
                      failing_address='127.0.10.23', awx_credentials_file=work +
                      '/awx-credentials.conf', v3_devices=v3_devices, v3_user='fleet-ops',
                      v3_auth=sys.argv[3], v3_priv=sys.argv[4], v3_upload=sys.argv[5])))
EOF

# play NAME ARGS...: ansible-playbook at -vvv, its output kept in NAME.out; the status is
# ansible-playbook's.
play() {
  local name=$1
  shift
  ansible-playbook -vvv -i localhost, -c local -e @vars.json "$@" >"$name.out" 2>&1
  local status=$?
  awk -v name="$name" '/^PLAY RECAP/ { recap = 1; next } recap && NF { print name ": " $0 }' \
    "$name.out"
  return $status
}
stored() { find store -type f | wc -l; }

play check --check "$HERE/upgrade.yml" -e want_changed=true -e want_outcome=would_upgrade ||
  fail "check mode: see below"
[ "$(stored)" -eq 0 ] || fail "check mode wrote to $(stored) devices"
grep -q -- '--dry-run' argv.log || fail "check mode did not run plinvar-cli --dry-run"

play upgrade "$HERE/upgrade.yml" -e want_changed=true -e want_outcome=upgraded ||
  fail "the upgrade: see below"
for n in 0 1 2; do
  cmp -s "store/127.0.10.$((20 + n)).bin" firmware.bin || fail "device $n did not store the image"
done
grep -q '"outcome_code": *"upgraded"\|"outcome": *"upgraded"' upgrade.json ||
  fail "the module's report names no upgraded device"

play rerun "$HERE/upgrade.yml" -e want_changed=false -e want_outcome=already_current ||
  fail "the rerun: see below"
play check-after --check "$HERE/upgrade.yml" -e want_changed=false -e want_outcome=current ||
  fail "check mode over the upgraded devices: see below"

play failing "$HERE/failing.yml" || fail "the failing device: see below"
# A list others may read: its warning reaches Ansible as a warning.
{ device_line 0; device_line 1; } >wide-open.dlst
chmod 644 wide-open.dlst
for option in '--retry-failed [^ ]*/capped.json' --tsize --no-history; do
  grep -q -- "$option" argv.log || fail "no plinvar-cli command line has $option"
done
play changed "$HERE/changed.yml" || fail "firmware changed by a failing run: see below"
# (Ansible wraps a long warning over lines.)
tr -d '\n' <changed.out |
  grep -q '\[WARNING\]: plinvar-cli: warning: the device list [^ ]*wide-open.dlst can be read by' ||
  fail "plinvar-cli's warning did not become an Ansible warning"
play inventory "$HERE/inventory.yml" || fail "the inventory: see below"
play snmpv3 "$HERE/snmpv3.yml" || fail "the SNMPv3 devices: see below"
for n in 40 41; do
  cmp -s "store/127.0.10.$n.bin" firmware.bin || fail "SNMPv3 device $n did not store the image"
done
# The task's own SNMPv3 user went to plinvar-cli as a temporary credentials file, which is
# gone again.
grep -q -- '--credentials [^ ]*plinvar-credentials-' argv.log ||
  fail "the snmpv3 option did not reach plinvar-cli as a credentials file"
if find "$WORK" -name 'plinvar-credentials-*' | grep .; then
  fail "the temporary credentials files above were left behind"
fi

# The example playbook: two sites, three hosts (all this machine), waves, reports fetched.
cat >hosts.ini <<EOF
[site_north]
north-a campaign_devices=$WORK/north-a.dlst
north-b campaign_devices=$WORK/north-b.dlst
[site_south]
south-a campaign_devices=$WORK/south-a.dlst
[all:vars]
ansible_connection=local
campaign_dir=$WORK/host
campaign_reports=$WORK/reports
campaign_firmware=$WORK/firmware.bin
campaign_version=2.0.0
campaign_no_history=true
EOF
mkdir -p host
before=$(stored)
play example-check --check -i hosts.ini "$COLLECTION/playbooks/upgrade_sites.yml" ||
  fail "the example playbook in check mode: see below"
[ "$(stored)" -eq "$before" ] || fail "the example playbook's check mode wrote to a device"
play example -i hosts.ini "$COLLECTION/playbooks/upgrade_sites.yml" ||
  fail "the example playbook: see below"
for n in 4 5 6 7; do
  cmp -s "store/127.0.10.$((20 + n)).bin" firmware.bin ||
    fail "the example playbook did not upgrade device $n"
done
for report in north/north-a north/north-b south/south-a; do
  [ -s "reports/$report.json" ] || fail "no report fetched for $report"
done
# Waves: north-a alone, then north-b, then south-a (without serial, the north's two hosts
# would share one task).
batches=$(grep -c '^TASK \[plinvar.fleet.campaign : Upgrade the devices of this host\]' example.out)
[ "$batches" -eq 3 ] || fail "the example ran $batches upgrade tasks, not 3 (one per wave)"

# A rollout of two models across two hosts of one site. Devices 50-55: model A, model B,
# another maker's, then model A again; 54-55 belong to the host whose window has closed.
{ printf 'PLINVAR IMAGE\nVERSION=2.0.0\n'; head -c 6000 /dev/urandom; } >fw-a.bin
{ printf 'PLINVAR IMAGE\nVERSION=7.0.0\n'; head -c 7000 /dev/urandom; } >fw-b.bin
"$DEVSIM" --count 6 --first 127.0.10.50 --list models.dlst --store store --restart-seconds 0.2 \
  --model '1:.1.3.6.1.4.1.32473.2.2:Plinvar simulated device, model B' \
  --model '2:.1.3.6.1.4.1.8072.3.2.10:Linux gateway 5.10' >devsim-models.log 2>&1 &
sim_models=$!
for _ in $(seq 100); do
  [ -s models.dlst ] && break
  sleep 0.1
done
[ -s models.dlst ] ||
  { echo "FAIL: plinvar-devsim (models) did not start"; cat devsim-models.log; exit 1; }
grep '^127\.0\.10\.5[0-3]:' models.dlst >west-a.dlst
grep '^127\.0\.10\.5[45]:' models.dlst >west-b.dlst
chmod 600 west-a.dlst west-b.dlst
cat >campaign.toml <<EOF
[[image]]
file = "fw-a.bin"
sha256 = "$(sha256sum fw-a.bin | cut -d' ' -f1)"
model = ".1.3.6.1.4.1.32473.2.1"
expect_version = "2.0.0"

[[image]]
file = "fw-b.bin"
sha256 = "$(sha256sum fw-b.bin | cut -d' ' -f1)"
model = "*model B"
expect_version = "7.0.0"
EOF
cat >rollout-hosts.yml <<EOF
site_west:
  hosts:
    west-a:
      campaign_devices: $WORK/west-a.dlst
      campaign_waves: "1,2"
      campaign_dir: $WORK/west-a
      campaign_images:
        ".1.3.6.1.4.1.32473.2.1": $WORK/fw-a.bin
        "*model B": $WORK/fw-b.bin
    west-b:
      campaign_devices: $WORK/west-b.dlst
      campaign_deadline: "2020-01-01T00:00 UTC"
      campaign_dir: $WORK/west-b
      campaign_file: $WORK/campaign.toml
  vars:
    ansible_connection: local
    campaign_reports: $WORK/reports
    campaign_no_history: true
EOF
play rollout -i rollout-hosts.yml "$HERE/rollout.yml" ||
  fail "the rollout of two models: see below"
cmp -s store/127.0.10.50.bin fw-a.bin || fail "the rollout did not give device 50 model A's image"
cmp -s store/127.0.10.51.bin fw-b.bin || fail "the rollout did not give device 51 model B's image"
for n in 52 53 54 55; do
  [ -e "store/127.0.10.$n.bin" ] && fail "the rollout sent device $n an image"
done
grep -q '127\.0\.10\.52: write request' devsim-models.log &&
  fail "the other maker's device was sent a write request"
for host in west-a west-b; do
  [ -s "reports/site_west/$host.json" ] || fail "no report fetched for $host"
done
grep -q -- "--image \*model B=$WORK/west-a/fw-b.bin" argv.log ||
  fail "no plinvar-cli command line has model B's --image"
grep -q -- "--campaign $WORK/west-b/campaign.toml .*--deadline 2020-01-01T00:00 UTC" argv.log ||
  fail "west-b's campaign file and deadline were not passed"
# The campaign file went to west-b with the images it names, which plinvar-cli checked.
for image in fw-a.bin fw-b.bin; do
  cmp -s "west-b/$image" "$image" || fail "the role did not copy $image beside the campaign file"
done

# No credential in any output, in a report or on a command line (vars.json is the input).
if grep -rls "secret[0-9]\\|public[0-9]\\|$V3_AUTH\\|$V3_PRIV\\|$V3_UPLOAD" ./*.out ./*.log \
  upgrade.json inventory.json reports v3.dlst; then
  fail "a credential appeared in the files above"
fi
[ -s argv.log ] || fail "plinvar-cli was never run through the wrapper"
# Each plinvar-cli the modules start stops when the module's process goes away.
if grep -v -- '--stop-with-parent' argv.log; then
  fail "the command lines above lack --stop-with-parent"
fi

# The documentation renders, for both modules.
for module in upgrade inventory; do
  if ! ansible-doc "plinvar.fleet.$module" >"doc-$module.out" 2>&1; then
    fail "ansible-doc plinvar.fleet.$module failed"
    cat "doc-$module.out"
  elif ! grep -q "plinvar.fleet.$module" "doc-$module.out"; then
    fail "ansible-doc plinvar.fleet.$module shows no documentation"
  fi
done
grep -q 'image_sha256' doc-upgrade.out || fail "ansible-doc misses the upgrade options"
# Every option each module takes is documented (the shared ones from one fragment).
/usr/bin/python3 "$HERE/documented_options.py" "$REPO" >doc-options.out 2>&1 ||
  fail "the modules' documentation and their options differ"
grep -q 'retry_failed' doc-upgrade.out || fail "ansible-doc misses retry_failed"
ansible-doc -t role plinvar.fleet.campaign >doc-campaign.out 2>&1 &&
  grep -q 'campaign_window' doc-campaign.out ||
  fail "ansible-doc -t role plinvar.fleet.campaign lists no options for the role"
ansible-doc -t filter plinvar.fleet.campaign_image_files >doc-filter.out 2>&1 &&
  grep -q 'relative' doc-filter.out ||
  fail "ansible-doc -t filter plinvar.fleet.campaign_image_files shows no documentation"
ansible-doc -l plinvar.fleet >doc-list.out 2>&1
for module in upgrade inventory; do
  grep -q "^plinvar.fleet.$module " doc-list.out || fail "ansible-doc -l lacks $module"
done

# The collection's version is the project's.
grep -q "^version: $PROJECT_VERSION\$" "$COLLECTION/galaxy.yml" ||
  fail "galaxy.yml's version is not the project's $PROJECT_VERSION"

if [ "$FAILURES" -gt 0 ]; then
  for out in ./*.out; do
    echo "--- $out"
    cat "$out"
  done
  echo "--- plinvar-cli command lines"
  cat argv.log
  exit 1
fi
echo "figures: $(wc -l <argv.log) plinvar-cli runs, $SECONDS s"
exit 0
