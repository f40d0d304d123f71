"""What plinvar.fleet.upgrade makes of plinvar-cli's events: a device that acknowledged its
whole image counts as changed whatever its outcome, and a plinvar-cli killed before a
device's done event still leaves it counted.

    python3 run_events_cases.py REPO
"""
import sys

sys.dont_write_bytecode = True  # nothing left behind in the repository
sys.path.insert(0, sys.argv[1] + '/ansible')
from ansible_collections.plinvar.fleet.plugins.modules.upgrade import (  # noqa: E402
    devices_of_run)


def device(row, kind, **fields):
    return dict(event=kind, row=row, address='192.0.2.%d' % (10 + row), **fields)


def turn_until(row, stage):
    """The events of a device's turn up to and with the stage."""
    events = [device(row, 'device', description='d'), device(row, 'stage', stage='reading_version'),
              device(row, 'version', which='old', version='2.4'),
              device(row, 'stage', stage='uploading'), device(row, 'upload', percent=100)]
    for later in ('restarting', 'waiting_for_response'):
        if stage in ('uploading',):
            break
        events.append(device(row, 'stage', stage=later))
        if later == stage:
            break
    return events


def done(row, outcome, failure=None):
    return device(row, 'done', description='d', outcome_code=outcome, failure=failure,
                  old='2.4', new='2.5', reason='')


# (what the events were, [image_taken per row], [outcome per row])
CASES = [
    ('upgraded', turn_until(0, 'waiting_for_response') + [done(0, 'upgraded')],
     [True], ['upgraded']),
    ('unexpected version', turn_until(0, 'waiting_for_response') +
     [done(0, 'failed', 'unexpected_version')], [True], ['failed']),
    ('timed out in the restart', turn_until(0, 'restarting') +
     [done(0, 'failed', 'device_timed_out')], [True], ['failed']),
    ('killed after the upload', turn_until(0, 'restarting') + turn_until(1, 'waiting_for_response'),
     [True, True], ['in_progress', 'in_progress']),
    # The last block sent is 100 % but not yet acknowledged: no image taken.
    ('killed during the upload', turn_until(0, 'uploading'), [False], ['in_progress']),
    ('upload timed out', turn_until(0, 'uploading') + [done(0, 'failed', 'upload_timed_out')],
     [False], ['failed']),
]

failures = 0
for name, events, taken, outcomes in CASES:
    entries = devices_of_run(events)
    got_taken = [e['image_taken'] for e in entries]
    got_outcomes = [e['outcome'] for e in entries]
    if got_taken != taken or got_outcomes != outcomes:
        failures += 1
        print('FAIL: %s gave %r %r, wanted %r %r' % (name, got_taken, got_outcomes, taken,
                                                      outcomes))

print('%d run event cases, %d failed' % (len(CASES), failures))
sys.exit(1 if failures else 0)
