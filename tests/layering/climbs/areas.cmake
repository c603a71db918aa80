quarnet_area(quarnet_py     quarnet/py            DEPS fmt::fmt)
quarnet_area(quarnet_app    quarnet/app           DEPS quarnet_py)
quarnet_area(quarnet_server quarnet/app/server    DEPS quarnet_app quarnet_data)
quarnet_area(quarnet_data   quarnet/factory/data  DEPS quarnet_py
  quarnet_server)
