"""gpdual.options: cvxopt.solvers' dictionary of options for scripts written for it, and, called,
the library's configuration record, the same table as `gpdual-model solve --show-options`."""

import gpdual


def test_options_is_cvxopts_dictionary_and_the_record():
    gpdual.options["show_progress"] = False  # as a cvxopt script sets it; gpdual does not use it
    assert gpdual.options["show_progress"] is False
    record = gpdual.options()
    by_name = {e["name"]: e for e in record}
    assert len(by_name) == len(record)
    for name, default, ours in [("order", "auto", "natural"), ("method", "adaptive", "standard"),
                                ("factor", "supernodal", "rows"), ("diagnose", "on", "off"),
                                ("pool_words", "0", "4000000"), ("step_limit", "100", "100"),
                                ("panel_width", "48", "48"), ("least_target", "0.01", "0.01")]:
        assert by_name[name]["default"] == default and by_name[name]["gpdual"] == ours, name
    for e in record:
        assert set(e) == {"name", "kind", "type", "default", "gpdual", "range", "reason"}
        assert e["kind"] in ("switch", "constant") and e["reason"]
    text = repr(record)
    assert text == str(record) and text.count("\n    ") == len(record)
    del gpdual.options["show_progress"]


def test_refused_names_say_what_is_taken():
    for kwargs, message in [(dict(order="metis"), "unknown order metis (natural, amd, camd, nd or auto)"),
                            (dict(method="specified"), "unknown method specified (standard or adaptive)")]:
        try:
            gpdual.gp([1], [[1.0]], [0.0], **kwargs)
        except ValueError as e:
            assert message in str(e)
        else:
            raise AssertionError("accepted %r" % kwargs)
