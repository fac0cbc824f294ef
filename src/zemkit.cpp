// libzemkit.so is the subsystem archives linked whole; this unit only gives the target a source.
