# A minimal basin for tevalvzo64 (examples/minimal/make_minimal.py writes its grids and station
# files): every section the program requires, the sub-models it does not use switched off. Run it in
# the directory the generator wrote: relative names count from the working directory.

# progress lines every 24 hours, interpolation warnings on, no unit switch (mm per step), the hour
# of a station row marks the start of its hourly step; grids are read from ./grids/, results go to
# ./output/
[output_interval]
24      output control (hours between progress lines)
1       interpolation warnings
0       third switch
60      min_to_int_end in minutes
timestep = 60
WriteAsciiGrids = 1
WriteDoubleGrids = 0
WriteNetcdfGrids = 0
InitialStateDirectory = ./grids/
DefaultOutputDirectory = ./output/

# the subbasins of the zone grid, in ascending order: here the one subbasin 1
[output_list]
1
1

[coordinates]
47.0    latitude
8.0     longitude
15      reference meridian
0       time shift of data time to local time

[model_time]
startminute = 0
starthour = 0
startday = 1
startmonth = 1
startyear = 2020
endminute = 0
endhour = 23
endday = 10
endmonth = 1
endyear = 2020

[meteo_data_count]
5
[meteo_names]
precipitation
temperature
air_humidity
wind_speed
global_radiation

[zone_grid]
zones.asc
[elevation_model]
dem.asc

# the soil types, the land uses, the subbasins of the soil model and the albedo (of snow-free
# ground, before the land-use table sets it)
[standard_grids]
4
soil.asc soil_types fillcode = 1 readcode = 1 writecode = 0
landuse.asc landuse fillcode = 1 readcode = 1 writecode = 0
zones.asc zonegrid_soilmodel fillcode = 1 readcode = 1 writecode = 0
albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2 writecode = 0

[variable_grids]
0

[region_transition_distance]
500     transition distance in m between regression regions

[substance_transport]
0       number of tracers

# the meteorological inputs: inverse distances from the one station (its value everywhere), the
# result grid written at the end with its sum or mean over the period, daily means per subbasin
[precipitation]
1       method
./meteo/precipitation.dat
none    regression file
precipitation.asc
13      write code of the result grid (sum of the period)
1       scaling factor
precipitation.zon 2024
9998    nodata bound
2       weight of inverse distances
0.5     share of IDW
30000   maximum distance in m
0       anisotropy slope
1       anisotropy ratio
0       lower limit
0       value below the lower limit
1e9     upper limit
1e9     value above the upper limit
0       no monthly scenarios

[temperature]
1       method
./meteo/temperature.dat
none    regression file
temperature.asc
53      write code of the result grid (mean of the period)
1       scaling factor
temperature.zon 2024
9998    nodata bound
2       weight of inverse distances
0.5     share of IDW
30000   maximum distance in m
0       anisotropy slope
1       anisotropy ratio
-1e9    lower limit
-1e9    value below the lower limit
1e9     upper limit
1e9     value above the upper limit
0       no monthly scenarios

[air_humidity]
1       method
./meteo/humidity.dat
none    regression file
air_humidity.asc
53      write code of the result grid
0.01    scaling factor (percent in the station file, a fraction in the model)
air_humidity.zon 2024
9998    nodata bound
2       weight of inverse distances
0.5     share of IDW
30000   maximum distance in m
0       anisotropy slope
1       anisotropy ratio
0       lower limit
0       value below the lower limit
1       upper limit
1       value above the upper limit
0       no monthly scenarios

[wind_speed]
1       method
./meteo/wind.dat
none    regression file
wind_speed.asc
53      write code of the result grid
1       scaling factor
wind_speed.zon 2024
9998    nodata bound
2       weight of inverse distances
0.5     share of IDW
30000   maximum distance in m
0       anisotropy slope
1       anisotropy ratio
0       lower limit
0       value below the lower limit
1e9     upper limit
1e9     value above the upper limit
0       no monthly scenarios

[global_radiation]
1       method
./meteo/radiation.dat
none    regression file
global_radiation.asc
13      write code of the result grid
1       scaling factor
global_radiation.zon 2024
9998    nodata bound
2       weight of inverse distances
0.5     share of IDW
30000   maximum distance in m
0       anisotropy slope
1       anisotropy ratio
0       lower limit
0       value below the lower limit
1e9     upper limit
1e9     value above the upper limit
0       no monthly scenarios

# switched off: all six values are read
[precipitation_correction]
0       do_it
0       threshold temperature (degrees)
1       rain constant
0       rain slope per m/s
1       snow constant
0       snow slope per m/s

[radiation_correction]
0       method (0: no correction)
60      time step in minutes

# potential evapotranspiration after Penman-Monteith every hour; the real evapotranspiration summed
# over the period and in daily tables
[evapotranspiration]
1       flow control parameter (0: no evapotranspiration)
60      time interval in minutes
1       method (1 Penman-Monteith, 2 Hamon, 3 Wendling, 4 Haude)
0.20 0.20 0.21 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.20 0.20
0.26 0.26 0.33 0.39 0.39 0.37 0.35 0.33 0.31 0.26 0.26 0.26
1.0     coast factor (Wendling)
etp.asc name of the potential transpiration grid
13      write code (sum of the period)
etp.zon 2024    potential transpiration statistics
etr.asc name of the real evapotranspiration grid
13      write code (sum of the period)
etr.zon 2024    real evapotranspiration statistics
evap.asc        name of the potential soil evaporation grid
0       write code
evap.zon 0      potential soil evaporation statistics
evar.asc        name of the real soil evaporation grid
0       write code
evar.zon 0      real soil evaporation statistics
snowevap.asc    name of the snow evaporation grid
0       write code
snowevap.zon 0  snow evaporation statistics
eip.asc name of the potential interception evaporation grid
0       write code
eip.zon 0       potential interception evaporation statistics
rgex.zon 0      statistics of the corrected global radiation
0.23 0.52 0.25 0                     radiation coefficients c0..c3 (c0 the diffuse fraction)
0.072 -0.808 1.749 -0.239            sunshine coefficients CS[0]..CS[3]
0.7 0.05                             clear-sky transmissivity: mean and annual amplitude
2000                                 scale height of the temperature amplitude in m
5 6 7 8 9 10 10 9 8 7 6 5            daily temperature amplitude per month in K
0.65 0.1                             amplitude fraction of the day, its annual variability
cloudiness.zon 0
HamonCorrectionOpenWater = 1.0

# the snow cover by degree days (method 1), rain and snow mixed within 1 K of 0.5 degrees; it starts
# without snow
[snow_model]
1       method (0: no snow model)
60      time step in minutes
1       method for melt (1: degree days)
1.0     transzone for rain/snow (K)
0.5     T0R for rain/snow (degrees C)
0.0     T0 for melt (degrees C)
0.1     CWH for liquid water in the snow (share of the solid storage)
0.5     CRFR for refreezing
2.5     degree-day factor (mm/(degC day), one value for every month)
2.0     c0 (one value for every month)
0.5     c1 (one value for every month)
0.01    z0 for snow (m)
1.5     RMFMIN for radiation melt
3.5     RMFMAX for radiation melt
0.45    ALBsnow_min for old snow
0.9     ALBsnow_max for fresh snow
rain.asc    name of the rain grid
0       write code
p_rain.zon 4024     rain statistics (sums per subbasin, daily lines)
snow.asc    name of the snow grid
0       write code
p_snow.zon 4024     snow statistics
snow_days.asc   name of the snow days grid
0       write code
snow_days.zon 0 snow days statistics
snow_age.asc    name of the snow age grid
0       write code
snow_age.zon 0  snow age statistics
albedo.zon 0    albedo statistics
snow_outflow.asc    name of the snow outflow grid
0       write code
snow_outflow.zon 4024   snow outflow statistics
melt_only.asc   name of the melt grid
0       write code
melt_only.zon 0 melt statistics
snow_solid.asc  name of the solid snow storage grid
3       write code (at the end)
snow_liquid.asc name of the liquid snow storage grid
3       write code (at the end)
snow_storage.zon 2024   total snow storage statistics (means, daily lines)
snow_total.asc  name of the total snow storage grid
3       write code (at the end)
0       readgrid for storage grids (0: start without snow)

# interception after the snow model: a bucket per vegetation layer, evaporating against the
# potential interception evaporation (method 2); the storages start empty
[interception_model]
1       flow control parameter (0: no interception)
60      time interval in minutes
2       method for interception (2: a bucket after the snow model)
throughfall.asc name of the throughfall grid
0       write code
throughfall.zon 4024    throughfall statistics
ei.asc  name of the interception evaporation grid
0       write code
ei.zon 4024     interception evaporation statistics
intercept_storage.asc   name of the interception storage grid
3       write code (at the end)
intercept_storage.zon 2024      interception storage statistics (means)
0.2     maximum water layer per unit of leaf area index (mm)
0       readgrid parameter (0: storages start empty)

[SiltingUpModel]
0       flow control parameter (0: no silting-up)
60      time interval in minutes

# the soil columns: twenty layers of 0.1 m after the soil table, the groundwater table below layer 10
# (ini_gw_level 2) with the water above it in equilibrium at the start; no river exchange, ponding,
# drainage or clay layer; the runoff reaches the outlet through two linear storages (2 h for the
# direct runoff, 20 h for the interflow); the water content of every layer written at the end
[unsatzon_model]
1       flow control parameter (0: no soil model)
60      time interval in minutes
3       method (3: finite differences with a dynamic time step)
0       surface water interaction parameter (0: none)
0       pond parameter (0: no ponding)
0       drainage parameter
0       clay parameter
1e-8    k_sat. for clay (m/s)
2       ini_gw_level (divisor of the initial groundwater layer)
qdrain.zon 0       statistics of QDRAIN (drainage off)
gwstand.zon 2024   statistics of GWSTAND (groundwater depth, means, daily lines)
gwn.zon 4024       statistics of GWN (groundwater recharge, sums)
sb1.zon 2024       statistics of SB_1_
sb2.zon 2024       statistics of SB_2_ (the soil water of the whole column)
root.zon 0         statistics of ROOT
infex.zon 4024     statistics of INFEX
pond.zon 0         statistics of POND
qd.zon 4024        statistics of QD (direct runoff)
qi.zon 4024        statistics of QI (interflow)
qb.zon 4024        statistics of QB (baseflow)
qg.zon 4001        statistics of Qg (total runoff at the outlet, one line per step: the input of routing-only runs and of the balance)
gwin.zon 0         statistics of GWIN
gwex.zon 0         statistics of GWEX
macro.zon 0        statistics of MACRO
infilt.zon 4024    statistics of INFILT
sb05.asc       name of the SB05 grid
0       write code
sb1.asc        name of the SB1_ grid
0       write code
wurz.asc       name of the WURZ grid
0       write code
theta.stack    name of the theta stack
3       write code (at the end of the run)
hh.stack       name of the hydraulic head stack
0       write code
hgeo.stack     name of the geodetic head stack
0       write code
qunten.stack   name of the q_unten stack
0       write code
gwstand.asc    name of the GWSTAND grid
3       write code (at the end of the run)
gwtheta.asc    name of the GWtheta grid
0       write code
gwn.asc        name of the GWN grid
0       write code
gwlevel.asc    name of the GWLEVEL grid
0       write code
qdrain.asc     name of the QDRAIN grid
0       write code
satt.asc       name of the saturation grid
0       write code
infex.asc      name of the infiltration excess grid
0       write code
qd.asc         name of the QD grid
0       write code
qi.asc         name of the QI grid
0       write code
deltagw.asc    name of the DELTAGW grid
0       write code
gwin.asc       name of the GWIN grid
0       write code
gwex.asc       name of the GWEX grid
0       write code
pond.asc       name of the POND grid
0       write code
uprise.asc     name of the uprise grid
0       write code
percol.asc     name of the percolation grid
0       write code
macro.asc      name of the macropore infiltration grid
0       write code
irrig.asc      name of the IRRIG grid
0       write code
0 0     control row/column (0 0: no control point)
qbottom.txt     name of the Qbottom file
theta.txt       name of the theta file
hhyd.txt        name of the hhyd file
other.txt       name of the other data file
etr_detail.txt  name of the etr detail file
interflow.txt   name of the interflow file
1       subbasin codes
2       kelsqd (h)
20      kelsqi (h)
1       channel network density
2       kelsqlat (m: the baseflow falls by e with every 2 m of groundwater depth)
0.05    QB reduction factor (mm per step with the groundwater table at the surface)
0       snow runoff fraction
0       read control parameter for storage grids (0: computed initial state)
storage.ftz     name of the storage content file
300     minimum dynamic time step in seconds
substeps.zon 0  statistics of the sub-step counts (off)
substeps.asc    name of the sub-step grid
0       write code

[irrigation]
0       irrigation switch (0: off)
60      time step (minutes)

[groundwater_flow]
0       flow control parameter (0: no groundwater model)
60      time interval in minutes

[routing_model]
0       method (0: no channel routing)
60      time step in minutes

[soil_table]
1
1 loam { method = MultipleHorizons; layers = 20; ksat = 1.0e-5; theta_sat = 0.43; theta_res = 0.078;
   alpha = 3.6; Par_n = 1.56; thickness = 0.1; }

[landuse_table]
2 land uses
1 grassland { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
   JulDays = 1 110 200 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 70 55 55 70; LAI = 1.5 3 3.5 1.5;
   Z0 = .02 .03 .05 .02; VCF = .8 .9 .95 .8; RootDepth = .2 .3 .3 .2; AltDep = .025 .025 -.025 -.025; }
2 forest { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
   JulDays = 1 110 200 366; Albedo = 0.12 0.12 0.15 0.12; rsc = 90 70 60 90; LAI = 3 5 8 3;
   Z0 = 1 1.2 1.5 1; VCF = .9 .95 .95 .9; RootDepth = .8 1 1.2 .8; AltDep = .025 .025 -.025 -.025; }
