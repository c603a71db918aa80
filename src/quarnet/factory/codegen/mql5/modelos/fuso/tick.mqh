   ConfereFuso();   {c_fuso_tick}
