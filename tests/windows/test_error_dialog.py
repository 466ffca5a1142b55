"""The default error handler's dialog, reached by MAIN with argument 7
absent and argument 13 "S" (a road no command line can take)."""

from conftest import APP_DIR, click_caption, press, wait_for, windows_named


def test_error_dialog_opens_the_log_and_ends_the_run_with_1(bare, tdrive, display):
    drive = tdrive(bare)
    run = bare.launch("vxjoinerror.exe", drive, program=APP_DIR + "\\vxjoinerror.exe")
    dialog = wait_for(lambda: windows_named(display, "Error"))
    assert len(dialog) == 1
    log = drive / "error.log"
    assert log.exists()
    text = log.read_text("utf-8")
    assert "MAIN" in text and "pw-secret" not in text

    # "See error.log file" (after the list and "&Quit") opens the log in the
    # text editor; the dialog stays and the run waits.
    click_caption(display, dialog[0])
    press(display, dialog[0], "Tab", "Tab", "Return")
    editor = wait_for(lambda: windows_named(display, "error.log - Notepad", exact=False), 40)
    assert editor, "no editor showing error.log"
    assert windows_named(display, "Error") == dialog and run.running()
    click_caption(display, editor[0])
    press(display, editor[0], "alt+F4")
    assert wait_for(lambda: not windows_named(display, "error.log - Notepad", exact=False))

    # However the dialog is closed, the run ends with exit code 1.
    click_caption(display, dialog[0])
    press(display, dialog[0], "Escape")
    assert run.wait(20) == 1
    assert windows_named(display, "Error") == []


def test_quit_is_the_default_button(bare, tdrive, display):
    drive = tdrive(bare)
    run = bare.launch("vxjoinerror.exe", drive, program=APP_DIR + "\\vxjoinerror.exe")
    dialog = wait_for(lambda: windows_named(display, "Error"))
    assert len(dialog) == 1
    click_caption(display, dialog[0])
    press(display, dialog[0], "Return")
    assert run.wait(20) == 1
    assert not windows_named(display, "error.log - Notepad", exact=False)
