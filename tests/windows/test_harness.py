"""The harness itself: a run reports what the program really did."""


def test_a_run_reports_the_whole_32_bit_exit_code(bare, tdrive):
    # 0xC0000001 ends in the byte 1, the exit code of the program's own
    # error handler: a launcher that passed on a Unix exit status would
    # report 1.
    run = bare.run("cmd.exe /c exit -1073741823", tdrive(bare),
                   program="C:\\windows\\system32\\cmd.exe")
    assert run.code == 0xC0000001
