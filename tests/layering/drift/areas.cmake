quarnet_area(quarnet_py   quarnet/py            DEPS fmt::fmt)
quarnet_area(quarnet_data quarnet/factory/data  DEPS quarnet_py quarnet_bank)
quarnet_area(quarnet_bank quarnet/factory/bank  DEPS SQLite::SQLite3)
